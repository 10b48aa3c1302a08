#!/usr/bin/env bash
# Builds the ARM targets and runs their tests under qemu-user:
#
#   scripts/test-arm.sh [--armhf-dir DIR] [--arm64-dir DIR] [--x86-dir DIR]
#
#   32-bit ARM hard-float  the decoder suites (the tests labelled decoder_suite, see
#                          CMakeLists.txt) under qemu-arm
#   AArch64                the synthesis-worker suite (the tests labelled matcha_worker_suite:
#                          fake library and the real sherpa-onnx with the tiny models) under
#                          qemu-aarch64
#   both                   remote_nanosic of 32-bit ARM held to the x86-64 build's output on a
#                          fixed stream of frames (tools/nanosic_trace); the x86-64 build is
#                          build/ unless --x86-dir names another
#
# There is no binfmt_misc here: ctest starts each test program through the
# emulator that the toolchain file names, and the tests start the workers
# through it too. Sanitizers and benchmarks stay on x86-64.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
armhf_dir="$root/build-armhf"
arm64_dir="$root/build-arm64"
x86_dir="$root/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --armhf-dir) armhf_dir=$2; shift 2 ;;
    --arm64-dir) arm64_dir=$2; shift 2 ;;
    --x86-dir) x86_dir=$2; shift 2 ;;
    *) echo "test-arm.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
voice_script=test-arm.sh
# shellcheck source=scripts/common.sh
. "$root/scripts/common.sh"
jobs=$(voice_jobs)
started=$SECONDS

"$root/scripts/setup-arm.sh" --armhf-dir "$armhf_dir" --arm64-dir "$arm64_dir"
built=$SECONDS

# ARMv8-A has fused multiply-add, and the compiler may fuse a product into a
# sum unless told not to; the decoders' output is defined with every product
# rounded on its own. VMLA/VMLS (chained, not fused) round the product first
# and are allowed. Nor may any option let the compiler change a floating-point
# result (the NEON code of the decoders relies on IEEE arithmetic apart from
# the flush of subnormals, see docs/performance.md).
status=0
for library in remote_nanosic remote_r22 remote_cmcc; do
  library_path=$(voice_built_library "$armhf_dir" "$library")
  if [ -z "$library_path" ]; then
    voice_say "no $library library in $armhf_dir"
    exit 1
  fi
  fused=$(arm-linux-gnueabihf-objdump -d "$library_path" | grep -E '\bv(fma|fms|fnma|fnms)\.' || true)
  if [ -n "$fused" ]; then
    voice_say "fused multiply-add in $library_path:"
    echo "$fused" >&2
    status=1
  fi
done
unsafe=$(grep -oE -- '-ffast-math|-funsafe-math-optimizations|-ffp-contract=fast' \
  "$armhf_dir/build.ninja" | sort -u || true)
if [ -n "$unsafe" ]; then
  voice_say "options that change floating-point results in $armhf_dir: ${unsafe//$'\n'/ }"
  status=1
fi
[ "$status" = 0 ] || exit 1
echo "decoder libraries (armhf): no fused multiply-add in the generated code, no unsafe math options"

# One set of expectations for both decoder targets: the stages must agree bit
# for bit; the PCM may differ by one only where libavutil's transform rounds
# differently (its x86-64 build runs SIMD code that the ARM build lacks).
"$root/scripts/setup.sh" --build-dir "$x86_dir" --target nanosic_trace --target remote_nanosic
voice_nanosic_trace "$x86_dir" "$armhf_dir/nanosic-x86-64.trace"
emulator_root=$(sed -n 's/^VOICE_EMULATOR_ROOT:PATH=//p' "$armhf_dir/CMakeCache.txt")
voice_nanosic_trace "$armhf_dir" "$armhf_dir/nanosic-armhf.trace" qemu-arm -L "${emulator_root:-/}"
status=0
"$x86_dir/tools/nanosic_trace/nanosic_trace" compare "$armhf_dir/nanosic-x86-64.trace" "$armhf_dir/nanosic-armhf.trace" || status=1

# The decoder suites (label decoder_suite); the test encoder's command-line
# program is a tool of the build machine, so its tests (label host_tool) stay
# on x86-64.
ctest --test-dir "$armhf_dir" --output-on-failure -j "$jobs" -L '^decoder_suite$' -LE '^host_tool$' ||
  status=1
armhf_done=$SECONDS
ctest --test-dir "$arm64_dir" --output-on-failure -j "$jobs" -L '^matcha_worker_suite$' || status=1
arm64_done=$SECONDS

echo "ARM targets: set-up and build $((built - started)) s," \
  "32-bit ARM tests $((armhf_done - built)) s, AArch64 tests $((arm64_done - armhf_done)) s"
exit $status
