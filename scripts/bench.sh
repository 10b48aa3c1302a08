#!/usr/bin/env bash
# Runs the benchmarks and draws the performance report:
#
#   scripts/bench.sh [--build-dir DIR] [--armhf-dir DIR] [--out-dir DIR]
#                    [--repetitions N] [--packets K] [--timed-only | --counted-only | --check]
#
# Timed: builds the benchmark programs in a regular (RelWithDebInfo) tree, runs
# each with Google Benchmark's JSON output and N repetitions (default 10), and
# hands the JSON files to scripts/bench_report.py, which prints the table of
# medians and spread (Markdown, which docs/performance.md links) and draws the
# picture. Results go to the out folder (default docs/bench): one JSON file per
# program, report.md and performance.png. The machine the figures came from is
# written to machine.txt beside them.
#
# Counted: the decoders' instructions per packet under qemu-user, for 32-bit ARM
# (the armhf tree, default build-armhf/, against FFmpeg 8; set up by
# scripts/setup-arm.sh when it is not there) and for x86-64 (the regular tree,
# Debian 12's FFmpeg 5.1, under qemu-x86_64 with the CPU model pinned below).
# The count_decodes harness of each tree decodes K and 2K packets (default
# K = 1000) under the project's TCG plugin, built in the regular tree, and
# scripts/bench_counts.py prints the table of (count at 2K - count at K) / K
# per packet and per 20 ms with the ratios; it goes to counts.md in the out
# folder. Two pools of packets: the harness's music and the speech packets in
# bench/instruction_count/speech (scripts/make-speech-packets.sh). The counts
# are exact and repeatable, whatever else runs.
#
# --check counts only on 32-bit ARM and only what the ratios need, writes
# nothing to the out folder, and exits with 1 when a ratio exceeds its goal
# (the speed stage of scripts/test.sh runs it).
#
# Installs what it needs that is missing (Debian's python3-matplotlib for the
# picture, qemu-user for the counts). Timing is only meaningful on a machine
# that is otherwise idle; run it from a quiet shell.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build"
armhf_dir="$root/build-armhf"
out_dir="$root/docs/bench"
repetitions=10
packets=1000
timed=1
counted=1
check=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --armhf-dir) armhf_dir=$2; shift 2 ;;
    --out-dir) out_dir=$2; shift 2 ;;
    --repetitions) repetitions=$2; shift 2 ;;
    --packets) packets=$2; shift 2 ;;
    --timed-only) counted=0; shift ;;
    --counted-only) timed=0; shift ;;
    --check) timed=0; check=1; shift ;;
    *) echo "bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

voice_script=bench.sh
# shellcheck source=scripts/common.sh
. "$root/scripts/common.sh"

# The x86-64 CPU model that qemu-x86_64 emulates for the counts. FFmpeg picks
# its SIMD code by the CPU it finds, so the model is pinned: Haswell has AVX2
# and FMA3, as the x86-64 machines the libraries ship for do.
x86_cpu_model=Haswell-v4

voice_install_packages python3
[ "$timed" = 1 ] && voice_install_packages python3-matplotlib
[ "$counted" = 1 ] && voice_install_packages qemu-user
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  "$root/scripts/setup.sh" --build-dir "$build_dir"
fi

# Debian's interpreter, which the matplotlib package above belongs to, even when
# another python3 comes first on the PATH.
python=/usr/bin/python3
[ -x "$python" ] || python=python3

if [ "$counted" = 1 ]; then
  if [ ! -f "$armhf_dir/CMakeCache.txt" ]; then
    "$root/scripts/setup-arm.sh" --armhf-dir "$armhf_dir"
  fi
  # A tree configured before the harness was part of it builds it from now on.
  cmake -S "$root" -B "$armhf_dir" -DVOICE_BUILD_BENCH=ON >/dev/null
  emulator_root=$(sed -n 's/^VOICE_EMULATOR_ROOT:PATH=//p' "$armhf_dir/CMakeCache.txt")
  targets=(--target armhf "$armhf_dir/bench/instruction_count/count_decodes"
    "qemu-arm -L ${emulator_root:-/}")
  pools=(--pool speech "$root/bench/instruction_count/speech")
  if [ "$check" = 1 ]; then
    voice_timed "building the instruction-count plugin" \
      cmake --build "$build_dir" --target count_plugin
    voice_build "$armhf_dir" --target count_decodes
    voice_timed "counting instructions under qemu on 32-bit ARM ($packets and $((2 * packets)) packets)" \
      "$python" "$root/scripts/bench_counts.py" --check --packets "$packets" \
      --plugin "$build_dir/bench/instruction_count/libcount_plugin.so" "${pools[@]}" "${targets[@]}"
    exit
  fi
  voice_timed "building the instruction-count harnesses" \
    cmake --build "$build_dir" --target count_decodes count_plugin
  voice_build "$armhf_dir" --target count_decodes
  targets+=(--target x86-64 "$build_dir/bench/instruction_count/count_decodes"
    "qemu-x86_64 -cpu $x86_cpu_model")
  cached_version() { sed -n "s/^$1_VERSION:INTERNAL=//p" "$2/CMakeCache.txt"; }
  mkdir -p "$out_dir"
  voice_timed "counting instructions under qemu ($packets and $((2 * packets)) packets)" \
    "$python" "$root/scripts/bench_counts.py" --packets "$packets" \
    --plugin "$build_dir/bench/instruction_count/libcount_plugin.so" "${pools[@]}" \
    "${targets[@]}" >"$out_dir/counts.md.new"
  {
    echo "- qemu-user $(qemu-arm --version | head -n 1 | sed 's/^qemu-arm version //');" \
      "x86-64 CPU model $x86_cpu_model"
    echo "- armhf: libavcodec $(cached_version AVCODEC "$armhf_dir"), libavutil $(cached_version AVUTIL "$armhf_dir")"
    echo "- x86-64: libavcodec $(cached_version AVCODEC "$build_dir"), libavutil $(cached_version AVUTIL "$build_dir")"
    echo "- pools: music, the harness's own; speech, bench/instruction_count/speech"
    echo
    cat "$out_dir/counts.md.new"
  } >"$out_dir/counts.md"
  rm -f "$out_dir/counts.md.new"
  cat "$out_dir/counts.md"
fi

[ "$timed" = 1 ] || exit 0
mkdir -p "$out_dir"
programs=(nanosic_bench ffmpeg_decoders_bench asr_worker_bench matcha_worker_bench)
voice_timed "building the benchmarks" cmake --build "$build_dir" --target "${programs[@]}"

# Google Benchmark records the program's path and the host name; the results
# keep neither, so that they can be committed as they are.
strip_context() {
  "$python" - "$1" <<'PYTHON'
import json, os, sys
path = sys.argv[1]
with open(path) as f:
    data = json.load(f)
context = data.get("context", {})
context.pop("host_name", None)
if "executable" in context:
    context["executable"] = os.path.basename(context["executable"])
with open(path, "w") as f:
    json.dump(data, f, indent=2)
    f.write("\n")
PYTHON
}

run() {
  local program=$1
  local path
  path=$(find "$build_dir/bench" -type f -name "$program" -perm -u+x | head -n 1)
  if [ -z "$path" ]; then
    voice_say "no $program in $build_dir"
    return 1
  fi
  voice_timed "running $program ($repetitions repetitions)" \
    "$path" --benchmark_repetitions="$repetitions" \
    --benchmark_out="$out_dir/$program.json" --benchmark_out_format=json >/dev/null
  strip_context "$out_dir/$program.json"
}
for program in "${programs[@]}"; do run "$program"; done

{
  echo "cpu: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
  echo "cores: $(nproc)"
  echo "kernel: $(uname -sr)"
  echo "system: $(. /etc/os-release && echo "$PRETTY_NAME")"
  echo "ffmpeg: libavcodec $(pkg-config --modversion libavcodec), libavutil $(pkg-config --modversion libavutil)"
  echo "compiler: $(c++ --version | head -n 1)"
  echo "load average at the end: $(cut -d ' ' -f 1-3 /proc/loadavg)"
} >"$out_dir/machine.txt"

"$python" "$root/scripts/bench_report.py" --out-dir "$out_dir" "$out_dir"/*.json >"$out_dir/report.md"
voice_say "report: $out_dir/report.md, picture: $out_dir/performance.png"
cat "$out_dir/report.md"
