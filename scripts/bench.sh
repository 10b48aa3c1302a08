#!/usr/bin/env bash
# Runs the benchmarks and draws the performance report:
#
#   scripts/bench.sh [--build-dir DIR] [--out-dir DIR] [--repetitions N]
#
# Builds the benchmark programs in a regular (RelWithDebInfo) tree, runs each
# with Google Benchmark's JSON output and N repetitions (default 10), and hands
# the JSON files to scripts/bench_report.py, which prints the table of medians
# and spread (Markdown, as docs/performance.md holds it) and draws the picture.
# Results go to the out folder (default docs/bench): one JSON file per program,
# report.md and performance.png. The machine the figures came from is written
# to machine.txt beside them.
#
# Installs what it needs that is missing (Debian's python3-matplotlib for the
# picture). Timing is only meaningful on a machine that is otherwise idle;
# run it from a quiet shell.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build"
out_dir="$root/docs/bench"
repetitions=10
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --out-dir) out_dir=$2; shift 2 ;;
    --repetitions) repetitions=$2; shift 2 ;;
    *) echo "bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

voice_script=bench.sh
. "$root/scripts/common.sh"

voice_install_packages python3 python3-matplotlib
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  "$root/scripts/setup.sh" --build-dir "$build_dir"
fi
programs=(nanosic_bench ffmpeg_decoders_bench asr_worker_bench matcha_worker_bench)
voice_timed "building the benchmarks" cmake --build "$build_dir" --target "${programs[@]}"

# Debian's interpreter, which the matplotlib package above belongs to, even when
# another python3 comes first on the PATH.
python=/usr/bin/python3
[ -x "$python" ] || python=python3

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

mkdir -p "$out_dir"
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
