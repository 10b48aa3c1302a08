#!/usr/bin/env bash
# Fuzzes every decoder target in turn, by hand:
#
#   scripts/fuzz.sh [SECONDS] [--background]
#
# SECONDS (default 60) is each target's time. Each target's corpus lives in the cache folder
# (fuzz-corpus/<target>/ there, see common.sh), so that it grows from one run to the next: a run
# adds the committed seeds of fuzz/corpus/ (which are never written), fuzzes, then minimises the
# corpus to the inputs that keep its coverage (libFuzzer's -merge=1). Findings go to
# build-fuzz/findings/<target>/, logs to build-fuzz/logs/. --background runs the whole at the
# lowest priority, detached, with its output in build-fuzz/logs/fuzz.out. A find worth keeping
# becomes a small committed seed; the test command's fuzz stage runs from the seeds alone.
set -euo pipefail
# shellcheck source=scripts/fuzz-common.sh
source "$(dirname "$0")/fuzz-common.sh"

seconds=60
background=0
for arg in "$@"; do
  case "$arg" in
    --background) background=1 ;;
    ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS] [--background]" >&2; exit 2 ;;
    *) seconds=$arg ;;
  esac
done

mkdir -p "$fuzz_build_dir/logs"
if [ "$background" = 1 ]; then
  out="$fuzz_build_dir/logs/fuzz.out"
  nohup nice -n 19 "$0" "$seconds" >"$out" 2>&1 </dev/null &
  echo "fuzzing in the background (pid $!), output in $out"
  exit 0
fi

fuzz_build
status=0
for target in "${fuzz_targets[@]}"; do
  corpus="$(voice_cache_dir)/fuzz-corpus/$target"
  artifacts="$fuzz_build_dir/findings/$target"
  log="$fuzz_build_dir/logs/$target.log"
  mkdir -p "$corpus"
  cp -n "$fuzz_root/fuzz/corpus/$target"/* "$corpus/"
  fuzz_run "$target" "$corpus" "$artifacts" "$log" -max_total_time="$seconds" || status=1
  fuzz_summary "$target" "$artifacts" "$log"
  before=$(find "$corpus" -type f | wc -l)
  if fuzz_minimise "$target" "$corpus" "$fuzz_build_dir/logs/$target.merge.log"; then
    echo "$target: corpus minimised from $before to $(find "$corpus" -type f | wc -l) inputs"
  else
    echo "$target: the corpus could not be minimised; kept as it was" >&2
  fi
done
exit "$status"
