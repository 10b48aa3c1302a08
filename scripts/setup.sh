#!/usr/bin/env bash
# Prepares a Debian 12 machine and builds the project.
#
#   scripts/setup.sh [--build-dir DIR] [--sanitize] [--arm]
#
# Installs missing Debian packages (as root, with apt-get), fetches the pinned
# sherpa-onnx binaries from npm into the cache folder (VOICE_CACHE_DIR, see
# common.sh), then configures and builds against Debian 12's FFmpeg. Every step
# is skipped when its result is already there, so a second run is quick.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build"
sanitize=OFF
arm=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --sanitize) sanitize=ON; shift ;;
    --arm) arm=1; shift ;;
    *) echo "setup.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

voice_script=setup.sh
. "$root/scripts/common.sh"

packages=(
  build-essential cmake ninja-build pkg-config clang-format binutils
  libavcodec-dev libavutil-dev libswresample-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsbc-dev nlohmann-json3-dev
  python3 python3-onnx python3-numpy
)
# npm often comes with a Node.js from elsewhere; Debian's is needed only when
# there is none.
command -v npm >/dev/null || packages+=(npm)
voice_install_packages "${packages[@]}"

# The pinned sherpa-onnx release, unless the user points at another install.
sherpa_onnx_dir=${SHERPA_ONNX_DIR:-}
if [ -z "$sherpa_onnx_dir" ]; then
  sherpa_onnx_dir=$("$root/scripts/fetch-sherpa-onnx.sh" x64)
fi

cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOICE_SANITIZE="$sanitize"
  -DSHERPA_ONNX_DIR="$sherpa_onnx_dir")
# Benchmarks are built by the regular build only; timing them under the
# sanitizers would measure the sanitizers.
[ "$sanitize" = ON ] && cmake_args+=(-DVOICE_BUILD_BENCH=OFF)
voice_configure "$build_dir" "" "${cmake_args[@]}"
voice_build "$build_dir"

if [ "$arm" = 1 ] && [ -x "$root/scripts/setup-arm.sh" ]; then
  "$root/scripts/setup-arm.sh"
fi
