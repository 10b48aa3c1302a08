#!/usr/bin/env bash
# Fuzzes every decoder target in turn, by hand:
#
#   scripts/fuzz.sh [SECONDS] [--background]
#
# SECONDS (default 60) is each target's time. The working corpora live in build-fuzz/corpus/,
# started from the committed seeds of fuzz/corpus/ (which are never written); findings go to
# build-fuzz/findings/<target>/, logs to build-fuzz/logs/. --background runs the whole at the
# lowest priority, detached, with its output in build-fuzz/logs/fuzz.out.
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
  corpus="$fuzz_build_dir/corpus/$target"
  artifacts="$fuzz_build_dir/findings/$target"
  log="$fuzz_build_dir/logs/$target.log"
  mkdir -p "$corpus"
  cp -n "$fuzz_root/fuzz/corpus/$target"/* "$corpus/"
  fuzz_run "$target" "$corpus" "$artifacts" "$log" -max_total_time="$seconds" || status=1
  fuzz_summary "$target" "$artifacts" "$log"
done
exit "$status"
