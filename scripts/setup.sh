#!/usr/bin/env bash
# Prepares a Debian 12 machine and builds the project.
#
#   scripts/setup.sh [--build-dir DIR] [--sanitize] [--arm]
#
# Installs missing Debian packages (as root, with apt-get), fetches the pinned
# sherpa-onnx binaries from npm into .deps/, then configures and builds. Every
# step is skipped when its result is already there, so a second run is quick.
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

packages=(
  build-essential cmake ninja-build pkg-config clang-format binutils
  libavcodec-dev libavutil-dev libswresample-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsbc-dev
  python3 python3-onnx python3-numpy
)
# npm often comes with a Node.js from elsewhere; Debian's is needed only when
# there is none.
command -v npm >/dev/null || packages+=(npm)

missing_packages() {
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
      printf '%s\n' "$p"
    fi
  done
}

install_packages() {
  local missing
  missing=$(missing_packages "$@")
  [ -z "$missing" ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -q
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
}

install_packages "${packages[@]}"

# The pinned sherpa-onnx release, unless the user points at another install.
if [ -z "${SHERPA_ONNX_DIR:-}" ]; then
  "$root/scripts/fetch-sherpa-onnx.sh" x64
fi

cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOICE_SANITIZE="$sanitize")
# Benchmarks are built by the regular build only; timing them under the
# sanitizers would measure the sanitizers.
[ "$sanitize" = ON ] && cmake_args+=(-DVOICE_BUILD_BENCH=OFF)
[ -n "${SHERPA_ONNX_DIR:-}" ] && cmake_args+=(-DSHERPA_ONNX_DIR="$SHERPA_ONNX_DIR")
cmake -S "$root" -B "$build_dir" "${cmake_args[@]}" >/dev/null
cmake --build "$build_dir"

if [ "$arm" = 1 ] && [ -x "$root/scripts/setup-arm.sh" ]; then
  "$root/scripts/setup-arm.sh"
fi
