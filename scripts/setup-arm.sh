#!/usr/bin/env bash
# Prepares this Debian 12 (x86-64) machine for the ARM targets and builds them:
#
#   scripts/setup-arm.sh [--armhf-dir DIR] [--arm64-dir DIR]
#
#   build-armhf/  32-bit ARM hard-float: the three decoder libraries and their
#                 test suites (tests/nanosic, tests/nanosic_roundtrip, tests/ffmpeg)
#   build-arm64/  AArch64: matcha_worker and its tests (tests/matcha_worker)
#
# Installs what is missing (as root, with apt-get): the armhf and arm64
# architectures in dpkg, Debian's cross compilers, the ARM builds of FFmpeg and
# GoogleTest through multiarch, qemu-user; fetches the pinned arm64 sherpa-onnx
# binaries from npm into .deps/. Every step is skipped when its result is
# already there. scripts/setup.sh --arm runs this after the x86-64 build.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
armhf_dir="$root/build-armhf"
arm64_dir="$root/build-arm64"
while [ $# -gt 0 ]; do
  case "$1" in
    --armhf-dir) armhf_dir=$2; shift 2 ;;
    --arm64-dir) arm64_dir=$2; shift 2 ;;
    *) echo "setup-arm.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo

# Multiarch packages of one name must have the same version on every
# architecture, so installing an armhf library may upgrade its amd64 twin (e.g.
# libc6) to the version the archive has now. apt does that by itself; it fails
# only when an amd64 package is held at a version the archive no longer has.
packages=(
  g++-arm-linux-gnueabihf g++-aarch64-linux-gnu qemu-user
  libavcodec-dev:armhf libavutil-dev:armhf libswresample-dev:armhf libsbc-dev:armhf
  libgtest-dev:armhf libgmock-dev:armhf
  libc6:armhf libstdc++6:armhf libc6:arm64 libstdc++6:arm64
  libavcodec-dev:arm64 libavutil-dev:arm64 libswresample-dev:arm64 libsbc-dev:arm64
  libgtest-dev:arm64 libgmock-dev:arm64
)

update_needed=0
for arch in armhf arm64; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    $sudo dpkg --add-architecture "$arch"
    update_needed=1
  fi
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  update_needed=1
fi
if [ "$update_needed" = 1 ]; then
  $sudo apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The pinned sherpa-onnx release for AArch64.
"$root/scripts/fetch-sherpa-onnx.sh" arm64
sherpa_arm64="$root/.deps/sherpa-onnx-linux-arm64-1.13.4"

common_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOICE_SANITIZE=OFF -DVOICE_BUILD_BENCH=OFF)

# 32-bit ARM: decoders only; there is no sherpa-onnx for it and no worker ships on it.
cmake -S "$root" -B "$armhf_dir" "${common_args[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/arm-linux-gnueabihf.cmake" \
  -DVOICE_BUILD_WORKERS=OFF >/dev/null
cmake --build "$armhf_dir" --target remote_nanosic remote_r22 remote_cmcc nanosic_trace \
  tests/nanosic/all tests/nanosic_roundtrip/all tests/ffmpeg/all

# AArch64: the whole tree configures (hence FFmpeg for arm64), but only the
# synthesis worker and what its tests use are built.
cmake -S "$root" -B "$arm64_dir" "${common_args[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/aarch64-linux-gnu.cmake" \
  -DSHERPA_ONNX_DIR="$sherpa_arm64" >/dev/null
cmake --build "$arm64_dir" --target matcha_worker tests/matcha_worker/all
