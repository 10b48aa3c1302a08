#!/usr/bin/env bash
# Prepares a Debian 12 machine and builds the project.
#
#   scripts/setup.sh [--build-dir DIR] [--sanitize] [--arm] [--target NAME]...
#
# Installs missing Debian packages (as root, with apt-get), fetches the pinned
# sherpa-onnx binaries from npm into the cache folder (VOICE_CACHE_DIR, see
# common.sh), then configures and builds against Debian 12's FFmpeg: every
# target, or only the ones named with --target (and what they need). Every step
# is skipped when its result is already there, so a second run is quick.
#
# The sanitizer tree (--sanitize) holds what its test run needs: the
# deliverables, the fakes and the test programs of every test not labelled
# no_sanitizer; no benchmarks, no tools but the test encoder and the damaged-packet tool.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build"
sanitize=OFF
arm=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --sanitize) sanitize=ON; shift ;;
    --arm) arm=1; shift ;;
    --target) targets+=(--target "$2"); shift 2 ;;
    *) echo "setup.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

voice_script=setup.sh
# shellcheck source=scripts/common.sh
. "$root/scripts/common.sh"

voice_install_packages "${voice_build_packages[@]}"

# The pinned sherpa-onnx release, unless the user points at another install.
sherpa_onnx_dir=${SHERPA_ONNX_DIR:-}
if [ -z "$sherpa_onnx_dir" ]; then
  sherpa_onnx_dir=$("$root/scripts/fetch-sherpa-onnx.sh" x64)
fi

cmake_args=(-G Ninja -DVOICE_SANITIZE="$sanitize" -DSHERPA_ONNX_DIR="$sherpa_onnx_dir")
# Benchmarks are built by the regular build only; timing them under the
# sanitizers would measure the sanitizers.
if [ "$sanitize" = ON ]; then
  cmake_args+=("${voice_test_tree_type[@]}" -DVOICE_BUILD_BENCH=OFF)
else
  cmake_args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi
voice_configure "$build_dir" "" "${cmake_args[@]}"
voice_build "$build_dir" "${targets[@]}"

if [ "$arm" = 1 ] && [ -x "$root/scripts/setup-arm.sh" ]; then
  "$root/scripts/setup-arm.sh"
fi
