#!/usr/bin/env bash
# The fuzz targets in CI: each runs a fixed, repeatable number of inputs (-runs, -seed=1) from a
# temporary copy of its committed seeds, which include the inputs of past findings.
# Installs clang-14 and its libFuzzer runtime when they are missing.
set -euo pipefail
voice_script=test-fuzz.sh
# shellcheck source=scripts/fuzz-common.sh
source "$(dirname "$0")/fuzz-common.sh"

runs=${FUZZ_RUNS:-4000}

voice_install_packages "${voice_fuzz_packages[@]}"
fuzz_build

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for target in "${fuzz_targets[@]}"; do
  mkdir -p "$work/$target/corpus"
  cp "$fuzz_root/fuzz/corpus/$target"/* "$work/$target/corpus/"
  log="$work/$target/log"
  # Without the comparison operands as mutation material: they include addresses, which differ
  # from one run to the next, and the run must be the same every time.
  if ! fuzz_run "$target" "$work/$target/corpus" "$work/$target/findings" "$log" \
    -runs="$runs" -seed=1 -use_cmp=0; then
    status=1
    tail -n 40 "$log" >&2
  fi
  fuzz_summary "$target" "$work/$target/findings" "$log"
done
exit "$status"
