#!/usr/bin/env bash
# Confirms a sherpa-onnx release for the workers, or says why it cannot be:
#
#   scripts/confirm-sherpa-onnx.sh RELEASE [--build-dir DIR]
#
# 1. fetch    the x86-64 npm tarball into the cache folder (fetch-sherpa-onnx.sh;
#             its SHA-1 must be the one npm publishes)
# 2. table    the release's layout table, workers/sherpa_onnx_layouts/RELEASE.tsv,
#             held once more to the release's own files (tools/sherpa_onnx_layout/
#             extract: every access of the x86-64 and AArch64 libraries to the
#             records); a release without a table is unconfirmed and nothing more
#             is run
# 3. build    a tree against the release (build-sherpa-onnx-RELEASE/ unless named),
#             with our declarations for that release
# 4. layout   our declarations held to the table (sherpa_onnx_layout_check)
# 5. guard    every record handed to the library at the end of a page followed by
#             an inaccessible one, on the tiny models (the RecordGuard tests)
# 6. engine   the real-engine suites of both workers, the closed loop included
#             (the tests labelled no_sanitizer or voice_road)
# 7. kit      the kit a host installs from that tree (test-kit.sh)
# 8. speech   the spoken-digit suite on the committed recognizers (label speech_model)
#
# Prints a verdict per check and exits 0 only when every check passed. A
# confirmed release is then added to `confirmed` in workers/sherpa_onnx_versions.txt
# (and becomes `pinned` there, with its tarballs' SHA-1, when it is the newest);
# README.md, "Moving to another sherpa-onnx release", says how.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
voice_script=confirm-sherpa-onnx.sh
# shellcheck source=scripts/common.sh
. "$root/scripts/common.sh"

release=""
build_dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    -*) echo "confirm-sherpa-onnx.sh: unknown option $1" >&2; exit 2 ;;
    *) release=$1; shift ;;
  esac
done
case "$release" in
  [0-9]*.[0-9]*.[0-9]*) ;;
  *) echo "usage: scripts/confirm-sherpa-onnx.sh RELEASE [--build-dir DIR]" >&2; exit 2 ;;
esac
build_dir=${build_dir:-$root/build-sherpa-onnx-$release}
jobs=$(voice_jobs)
started=$SECONDS

checks=(fetch table build layout guard engine kit speech)
declare -A verdict=()
for check in "${checks[@]}"; do verdict[$check]="not run"; done

report() {
  echo
  echo "sherpa-onnx $release, x86-64, $((SECONDS - started)) s:"
  local check failed=0
  for check in "${checks[@]}"; do
    printf '  %-7s %s\n' "$check" "${verdict[$check]}"
    [ "${verdict[$check]}" = passed ] || failed=1
  done
  if [ "$failed" = 0 ]; then
    echo "confirmed: add $release to 'confirmed' in workers/sherpa_onnx_versions.txt"
  else
    echo "not confirmed"
  fi
  exit "$failed"
}

# run_check NAME COMMAND...: the verdict of one check, its output kept in the build folder.
run_check() {
  local name=$1 log="$build_dir/confirm-$1.log"
  shift
  voice_say "$name ..."
  if "$@" >"$log" 2>&1; then
    verdict[$name]=passed
  else
    verdict[$name]="FAILED (see $log)"
    tail -n 20 "$log" >&2
  fi
}

voice_install_packages "${voice_build_packages[@]}"
if ! sherpa_onnx_dir=$("$root/scripts/fetch-sherpa-onnx.sh" x64 "$release"); then
  verdict[fetch]="FAILED (no such release on npm, or its checksum differs)"
  report
fi
verdict[fetch]=passed
voice_say "the release is in $sherpa_onnx_dir"

layouts="$root/workers/sherpa_onnx_layouts"
table=""
if [ -f "$layouts/$release-x86_64.tsv" ]; then
  table="$layouts/$release-x86_64.tsv"
elif [ -f "$layouts/$release.tsv" ] && grep -q '^# arches:.*x86_64' "$layouts/$release.tsv"; then
  table="$layouts/$release.tsv"
fi
if [ -z "$table" ]; then
  verdict[table]="UNCONFIRMED: no layout table; read one with tools/sherpa_onnx_layout/extract"
  report
fi
mkdir -p "$build_dir"
voice_install_packages "${voice_layout_packages[@]}"
# shellcheck disable=SC2317 # runs through run_check
table_holds() {
  "$root/tools/sherpa_onnx_layout/extract" --candidate "$table" "$release" >"$build_dir/table.tsv" &&
    diff <(grep -v '^#' "$table") <(grep -v '^#' "$build_dir/table.tsv")
}
run_check table table_holds
[ "${verdict[table]}" = passed ] || report

confirmed=$(voice_sherpa_onnx_version confirmed)
allow=OFF
case " $confirmed " in *" $release "*) ;; *) allow=ON ;; esac
# shellcheck disable=SC2317 # build_tree and speech_suite run through run_check
build_tree() {
  voice_configure "$build_dir" "" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVOICE_BUILD_BENCH=OFF -DSHERPA_ONNX_DIR="$sherpa_onnx_dir" \
    -DSHERPA_ONNX_ALLOW_UNCONFIRMED="$allow" &&
    voice_build "$build_dir"
}
run_check build build_tree
[ "${verdict[build]}" = passed ] || report

run_check layout ctest --test-dir "$build_dir" --output-on-failure -R '^sherpa_onnx_layout_check$'
run_check guard ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" -R RecordGuard
run_check engine ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" \
  -L 'no_sanitizer|voice_road' -E RecordGuard
run_check kit "$root/scripts/test-kit.sh" --build-dir "$build_dir"
# shellcheck disable=SC2317
speech_suite() {
  local heldout
  heldout=$("$root/scripts/speech-model.sh" --heldout) &&
    VOICE_SPEECH_HELDOUT_DIR=$heldout ctest --test-dir "$build_dir" --output-on-failure \
      -j "$jobs" -L speech_model
}
run_check speech speech_suite
report
