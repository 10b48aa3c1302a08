#!/usr/bin/env bash
# What the tests reach of the deliverables, counted by GCC:
#
#   scripts/coverage.sh [--report-only]
#
# Builds build-coverage/ (every target, the deliverables compiled with --coverage at -Og; the
# workers write their counters however they end, support/worker_coverage.cpp), runs there the
# tests that the test command's `tests` stage runs in build/ (the spoken-digit suite, which needs
# the held-out utterances, left out), then prints for each source of the deliverables the lines,
# functions and branches reached (exception edges left out) and lists what was not reached. The
# HTML report goes to build-coverage/coverage/index.html. --report-only reports on the counters
# of the last run without building or testing. The exit status is that of the tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
voice_script=coverage.sh
# shellcheck source=scripts/common.sh
. "$root/scripts/common.sh"

build_dir=${VOICE_COVERAGE_BUILD_DIR:-$root/build-coverage}
report_only=0
case "${1:-}" in
  --report-only) report_only=1 ;;
  '') ;;
  *) echo "usage: scripts/coverage.sh [--report-only]" >&2; exit 2 ;;
esac

voice_install_packages "${voice_build_packages[@]}" "${voice_coverage_packages[@]}"
status=0
if [ "$report_only" = 0 ]; then
  sherpa_onnx_dir=${SHERPA_ONNX_DIR:-}
  [ -n "$sherpa_onnx_dir" ] || sherpa_onnx_dir=$("$root/scripts/fetch-sherpa-onnx.sh" x64)
  # -Og rather than -O0: the counts stay those of the source's lines and branches, and the
  # decoders' sample rounding still compiles inline, as the checks of the built files want.
  voice_configure "$build_dir" "" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVOICE_COVERAGE=ON \
    "-DCMAKE_C_FLAGS_DEBUG=-Og -g" "-DCMAKE_CXX_FLAGS_DEBUG=-Og -g" \
    -DVOICE_BUILD_BENCH=OFF -DSHERPA_ONNX_DIR="$sherpa_onnx_dir"
  voice_build "$build_dir"
  # Counters of an earlier run would add to this one's.
  find "$build_dir" -name '*.gcda' -delete
  voice_timed "running the tests in $build_dir" \
    ctest --test-dir "$build_dir" --output-on-failure -j "$(voice_jobs)" -LE speech_model ||
    status=$?
fi

report_dir="$build_dir/coverage"
mkdir -p "$report_dir"
# What the tree counted (the deliverables' objects and pcm_output_test), reported for the
# deliverables' sources.
(
  cd "$root"
  gcovr --root "$root" --filter "$root/workers/" --filter "$root/decoders/" \
    --exclude-throw-branches --json "$report_dir/coverage.json" \
    --html-details "$report_dir/index.html" --html-title "voice-native: what the tests reach" \
    "$build_dir"
)
python3 "$root/scripts/coverage_table.py" "$report_dir/coverage.json"
voice_say "HTML report: $report_dir/index.html"
exit "$status"
