#!/usr/bin/env bash
# Builds the decoder libraries against the FFmpeg releases that x86-64 targets
# carry and runs the decoder suites against each:
#
#   scripts/test-ffmpeg.sh [MAJOR...]        FFmpeg release majors; default 9
#
# For each major, fetch-ffmpeg.sh provides a minimal FFmpeg from the cache
# folder (building it on first use); build-ffmpeg<MAJOR>/ is a decoders-only
# tree against it, holding the libraries under their shipped names (FFmpeg 9:
# libremote_nanosic-avutil61.so, libremote_r22-avcodec63.so,
# libremote_cmcc-avcodec63.so), their suites and the trace tool. Each suite
# compares with that same FFmpeg's own decoders. Then remote_nanosic's trace
# must equal, bit for bit in every stage and every PCM sample, the one of the
# Debian 12 build in build/ (made by setup.sh when missing).
#
# A major that no reachable suite offers any more, with nothing in the cache,
# is reported as skipped; every other failure fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
voice_script=test-ffmpeg.sh
# shellcheck source=scripts/common.sh
. "$root/scripts/common.sh"

majors=("$@")
[ ${#majors[@]} -gt 0 ] || majors=(9)
jobs=$(voice_jobs)

voice_regular_build nanosic_trace remote_nanosic
reference_trace="$root/build/nanosic-reference.trace"
voice_nanosic_trace "$root/build" "$reference_trace"

status=0
summary=()
for major in "${majors[@]}"; do
  started=$SECONDS
  fetch_status=0
  prefix=$("$root/scripts/fetch-ffmpeg.sh" "$major" x86-64) || fetch_status=$?
  if [ "$fetch_status" = 3 ]; then
    summary+=("FFmpeg $major (x86-64): skipped, no reachable source of it")
    continue
  elif [ "$fetch_status" != 0 ]; then
    exit "$fetch_status"
  fi

  build_dir="$root/build-ffmpeg$major"
  voice_configure "$build_dir" "$prefix" -G Ninja "${voice_test_tree_type[@]}" \
    -DVOICE_DECODERS_ONLY=ON
  voice_build "$build_dir"
  (cd "$build_dir" && ls decoders/nanosic/*.so decoders/ffmpeg/*.so) >&2

  suites_status=0
  ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" || suites_status=1

  voice_nanosic_trace "$build_dir" "$build_dir/nanosic.trace"
  "$build_dir/tools/nanosic_trace/nanosic_trace" compare --exact "$reference_trace" "$build_dir/nanosic.trace" ||
    suites_status=1

  if [ "$suites_status" = 0 ]; then
    summary+=("FFmpeg $major (x86-64): passed in $((SECONDS - started)) s")
  else
    summary+=("FFmpeg $major (x86-64): FAILED")
    status=1
  fi
done
printf '%s\n' "${summary[@]}"
exit $status
