/* A qemu-user TCG plugin that counts the guest instructions a program executes.
 *
 *   qemu-arm -plugin PLUGIN[,out=FILE][,objects=FILE][,blocks=FILE] PROGRAM ...
 *
 *   out=FILE      where the counts go (default: standard error)
 *   objects=FILE  a list that the guest program writes before it exits, one loaded object per
 *                 line: "START END NAME", START and END guest addresses in hexadecimal (END
 *                 excluded); the count is then also split by these objects
 *   blocks=FILE   every translated block that ran: "ADDRESS INSTRUCTIONS EXECUTIONS" in
 *                 hexadecimal and decimal, for finding where the instructions go
 *
 * Output lines: "target NAME" (qemu's name of the guest architecture), "instructions N", then with
 * objects= one "object NAME N" per listed object that ran, and "object (other) N" for the rest (the
 * loader's trampolines, the vDSO).
 *
 * Each translated block gets a counter of its own that an inline add (no call into the plugin)
 * raises every time the block starts; at exit a block contributes its instruction count times
 * its executions. A block is counted whole once it starts: the guest programs this is for do not
 * fault in the middle of one, and a block ends at every branch. */
#include <inttypes.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qemu_plugin_api.h"

VOICE_QEMU_PLUGIN_EXPORT int qemu_plugin_version = VOICE_QEMU_PLUGIN_API_VERSION;

struct block_record {
  uint64_t executions; /* raised by the inline add; the first member, for its alignment */
  uint64_t address;
  uint64_t instructions;
};

/* Records never move once their address is given to qemu, so they come in chunks. */
enum { records_per_chunk = 4096 };
struct record_chunk {
  struct record_chunk *next;
  size_t used;
  struct block_record records[records_per_chunk];
};

struct loaded_object {
  uint64_t start;
  uint64_t end;
  uint64_t instructions;
  char name[256];
};

static struct record_chunk *chunks;
static pthread_mutex_t chunks_lock = PTHREAD_MUTEX_INITIALIZER;
static char target_name[64];
static char out_path[1024];
static char objects_path[1024];
static char blocks_path[1024];
static int out_of_memory;

static struct block_record *new_record(void) {
  if (!chunks || chunks->used == records_per_chunk) {
    struct record_chunk *chunk = calloc(1, sizeof *chunk);
    if (!chunk) return NULL;
    chunk->next = chunks;
    chunks = chunk;
  }
  return &chunks->records[chunks->used++];
}

static void on_translation(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
  (void)id;
  pthread_mutex_lock(&chunks_lock);
  struct block_record *record = new_record();
  if (record) {
    record->address = qemu_plugin_tb_vaddr(tb);
    record->instructions = qemu_plugin_tb_n_insns(tb);
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &record->executions,
                                             1);
  } else {
    out_of_memory = 1;
  }
  pthread_mutex_unlock(&chunks_lock);
}

/* Reads the guest's list of loaded objects; returns how many were read (at most capacity). */
static size_t read_objects(const char *path, struct loaded_object *objects, size_t capacity) {
  FILE *file = fopen(path, "r");
  if (!file) return 0;
  size_t count = 0;
  char line[1024];
  while (count < capacity && fgets(line, sizeof line, file)) {
    struct loaded_object *object = &objects[count];
    int name_offset = 0;
    if (sscanf(line, "%" SCNx64 " %" SCNx64 " %n", &object->start, &object->end, &name_offset) <
            2 ||
        name_offset == 0)
      continue;
    snprintf(object->name, sizeof object->name, "%s", line + name_offset);
    object->name[strcspn(object->name, "\r\n")] = '\0';
    object->instructions = 0;
    count++;
  }
  fclose(file);
  return count;
}

static void report_counts(qemu_plugin_id_t id, void *userdata) {
  (void)id;
  (void)userdata;
  enum { object_capacity = 512 };
  static struct loaded_object objects[object_capacity];
  size_t object_count = objects_path[0] ? read_objects(objects_path, objects, object_capacity) : 0;
  uint64_t total = 0, other = 0;

  FILE *blocks = blocks_path[0] ? fopen(blocks_path, "w") : NULL;
  for (struct record_chunk *chunk = chunks; chunk; chunk = chunk->next) {
    for (size_t i = 0; i < chunk->used; i++) {
      const struct block_record *record = &chunk->records[i];
      if (record->executions == 0) continue;
      uint64_t executed = record->instructions * record->executions;
      total += executed;
      if (blocks)
        fprintf(blocks, "%" PRIx64 " %" PRIu64 " %" PRIu64 "\n", record->address,
                record->instructions, record->executions);
      if (!object_count) continue;
      size_t o = 0;
      while (o < object_count &&
             !(record->address >= objects[o].start && record->address < objects[o].end))
        o++;
      if (o < object_count)
        objects[o].instructions += executed;
      else
        other += executed;
    }
  }
  if (blocks) fclose(blocks);

  char text[64 + 300 * object_capacity];
  size_t length = 0;
  length += (size_t)snprintf(text + length, sizeof text - length,
                             "target %s\ninstructions %" PRIu64 "\n", target_name, total);
  for (size_t o = 0; o < object_count && length < sizeof text; o++) {
    if (objects[o].instructions == 0) continue;
    length += (size_t)snprintf(text + length, sizeof text - length, "object %s %" PRIu64 "\n",
                               objects[o].name, objects[o].instructions);
  }
  if (objects_path[0] && length < sizeof text)
    length += (size_t)snprintf(text + length, sizeof text - length, "object (other) %" PRIu64 "\n",
                               other);
  if (out_of_memory && length < sizeof text)
    snprintf(text + length, sizeof text - length, "incomplete: out of memory\n");

  FILE *out = out_path[0] ? fopen(out_path, "w") : NULL;
  if (out) {
    fputs(text, out);
    fclose(out);
  } else {
    if (out_path[0]) fprintf(stderr, "count_plugin: cannot write %s\n", out_path);
    fputs(text, stderr);
  }
}

static int take_argument(const char *argument, const char *name, char *value, size_t capacity) {
  size_t name_length = strlen(name);
  if (strncmp(argument, name, name_length) != 0 || argument[name_length] != '=') return 0;
  snprintf(value, capacity, "%s", argument + name_length + 1);
  return 1;
}

VOICE_QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info,
                                                 int argc, char **argv) {
  snprintf(target_name, sizeof target_name, "%s",
           info && info->target_name ? info->target_name : "?");
  for (int i = 0; i < argc; i++) {
    if (take_argument(argv[i], "out", out_path, sizeof out_path)) continue;
    if (take_argument(argv[i], "objects", objects_path, sizeof objects_path)) continue;
    if (take_argument(argv[i], "blocks", blocks_path, sizeof blocks_path)) continue;
    fprintf(stderr, "count_plugin: unknown argument %s (known: out=, objects=, blocks=)\n",
            argv[i]);
    return 1;
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translation);
  qemu_plugin_register_atexit_cb(id, report_counts, NULL);
  return 0;
}
