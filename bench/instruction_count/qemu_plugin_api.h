/* Our own declarations of the part of qemu's TCG plugin API that the instruction-count plugin
 * uses, for plugin API version 1 as qemu-user 7.2 (Debian 12's qemu-user) offers it. Debian
 * ships no header for it; the functions are exported by the qemu-user programs themselves and
 * resolved when qemu loads the plugin. docs/instruction-count-plugin.md says what we rely on and
 * why these declarations are enough.
 *
 * Only what the plugin calls is declared. Records that qemu hands over by address are declared
 * up to the last member the plugin reads, so a member added at their end by a later release
 * changes nothing here. */
#ifndef VOICE_BENCH_INSTRUCTION_COUNT_QEMU_PLUGIN_API_H
#define VOICE_BENCH_INSTRUCTION_COUNT_QEMU_PLUGIN_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The API version this plugin is written for. qemu refuses a plugin whose version lies outside
 * the range it supports (7.2: 0 to 1). */
#define VOICE_QEMU_PLUGIN_API_VERSION 1

typedef uint64_t qemu_plugin_id_t;

/* What qemu tells the plugin at installation; only the leading members are declared. */
typedef struct qemu_info_t {
  const char *target_name;
  struct {
    int min;
    int cur;
  } version;
} qemu_info_t;

/* A translation block, valid only during the translation callback. */
struct qemu_plugin_tb;

typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void *userdata);
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb *tb);

/* The one inline operation of API version 1: add an immediate to a 64-bit counter. */
enum qemu_plugin_op {
  QEMU_PLUGIN_INLINE_ADD_U64 = 0,
};

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb *tb, enum qemu_plugin_op op,
                                              void *ptr, uint64_t imm);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb);
uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb *tb);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void *userdata);

/* What the plugin itself must export: its API version, and the entry point qemu calls once,
 * with the plugin's arguments as "name=value" strings. A nonzero result makes qemu refuse it. */
#define VOICE_QEMU_PLUGIN_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
}
#endif

#endif /* VOICE_BENCH_INSTRUCTION_COUNT_QEMU_PLUGIN_API_H */
