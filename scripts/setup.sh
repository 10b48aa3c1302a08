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
  npm
)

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
  # npm often comes with Node.js from elsewhere; it is enough that it runs.
  if [ "$missing" = npm ] && command -v npm >/dev/null; then return 0; fi
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -q
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
}

install_packages "${packages[@]}"

# The pinned sherpa-onnx release: its npm package carries the C API library and
# the onnxruntime it was built with. The tarball must match the published
# checksum before anything of it is unpacked.
fetch_sherpa_onnx() {
  local arch=$1 sha1=$2
  local dest="$root/.deps/sherpa-onnx-linux-$arch-1.13.4"
  [ -f "$dest/libsherpa-onnx-c-api.so" ] && [ -f "$dest/libonnxruntime.so" ] && return 0
  local tmp
  tmp=$(mktemp -d)
  (cd "$tmp" && npm pack --silent "sherpa-onnx-linux-$arch@1.13.4" >/dev/null)
  local tarball="$tmp/sherpa-onnx-linux-$arch-1.13.4.tgz"
  if ! echo "$sha1  $tarball" | sha1sum -c --status; then
    echo "setup.sh: sherpa-onnx-linux-$arch-1.13.4.tgz does not match its SHA-1; refusing it" >&2
    rm -rf "$tmp"
    exit 1
  fi
  mkdir -p "$dest"
  tar -xzf "$tarball" -C "$tmp" package/libsherpa-onnx-c-api.so package/libonnxruntime.so
  mv "$tmp/package/libsherpa-onnx-c-api.so" "$tmp/package/libonnxruntime.so" "$dest/"
  rm -rf "$tmp"
}

if [ -z "${SHERPA_ONNX_DIR:-}" ]; then
  fetch_sherpa_onnx x64 a046427501d628d22680ea2d013d5fccbcdc467d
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
