# shellcheck shell=bash
# Shared by scripts/fuzz.sh and scripts/test-fuzz.sh (sourced, not run): the fuzz targets, their
# dictionaries, the clang build in build-fuzz/ and the summary of one libFuzzer run.

fuzz_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
root=$fuzz_root
# shellcheck source=scripts/common.sh
. "$root/scripts/common.sh"
fuzz_build_dir="${FUZZ_BUILD_DIR:-$fuzz_root/build-fuzz}"
# shellcheck disable=SC2034 # used by the scripts that source this one
fuzz_targets=(nanosic_api nanosic_siren_diff r22_api r22_diff cmcc_api cmcc_diff
  asr_worker_protocol matcha_worker_protocol)

# libFuzzer options for a target's dictionary, if it has one.
fuzz_dict_options() {
  case "$1" in
    r22_*) printf '%s\n' "-dict=$fuzz_root/fuzz/corpus/msbc.dict" ;;
  esac
}

# Configures (once) and builds every target with clang-14.
fuzz_build() {
  if [ ! -f "$fuzz_build_dir/CMakeCache.txt" ]; then
    local launcher
    launcher=$(voice_compiler_launcher)
    cmake -S "$fuzz_root/fuzz" -B "$fuzz_build_dir" -G Ninja \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
      -DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" >/dev/null
  fi
  if ! cmake --build "$fuzz_build_dir" --target fuzz_targets -j "${FUZZ_BUILD_JOBS:-$(voice_jobs)}" \
    >"$fuzz_build_dir/build.log" 2>&1; then
    echo "fuzz: the targets do not build; the end of $fuzz_build_dir/build.log:" >&2
    tail -n 40 "$fuzz_build_dir/build.log" >&2
    return 1
  fi
}

# Runs one target: fuzz_run TARGET CORPUS_DIR ARTIFACT_DIR LOG [libFuzzer options...]
# Returns libFuzzer's status.
fuzz_run() {
  local target=$1 corpus=$2 artifacts=$3 log=$4
  shift 4
  local dict_options
  mapfile -t dict_options < <(fuzz_dict_options "$target")
  mkdir -p "$artifacts"
  "$fuzz_build_dir/$target" -max_len=4096 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "${dict_options[@]}" "$@" "$corpus" >"$log" 2>&1
}

# One line per run from its log: executions, executions per second, coverage, the calls made
# (a decoder target's decode calls, a worker target's replies checked), findings (the inputs
# libFuzzer kept as crashes, leaks, timeouts or out-of-memory).
fuzz_summary() {
  local target=$1 artifacts=$2 log=$3
  local runs rate cov calls findings
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1)
  calls=$(sed -n -e 's/^decode calls: //p' -e 's/^worker runs: [0-9]*, replies checked: //p' \
    "$log" | tail -n 1)
  findings=$(find "$artifacts" -maxdepth 1 -type f \
    \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  printf '%-22s executions %-10s exec/s %-7s %-22s calls %-30s findings %s\n' \
    "$target" "${runs:-?}" "${rate:-?}" "${cov:-cov: ?}" "${calls:-?}" "$findings"
}

# Minimises a corpus in place: fuzz_minimise TARGET CORPUS_DIR LOG. The inputs that keep the
# corpus's coverage are merged into a new folder (libFuzzer's -merge=1), which then takes the
# corpus's place; on failure the corpus stays as it was.
fuzz_minimise() {
  local target=$1 corpus=$2 log=$3
  local merged="$corpus.merging"
  local dict_options
  mapfile -t dict_options < <(fuzz_dict_options "$target")
  rm -rf "$merged"
  mkdir -p "$merged"
  if "$fuzz_build_dir/$target" -merge=1 -max_len=4096 -timeout=10 "${dict_options[@]}" \
    "$merged" "$corpus" >"$log" 2>&1 && [ -n "$(ls -A "$merged")" ]; then
    rm -rf "$corpus"
    mv "$merged" "$corpus"
  else
    rm -rf "$merged"
    return 1
  fi
}
