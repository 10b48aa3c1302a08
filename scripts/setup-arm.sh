#!/usr/bin/env bash
# Prepares this Debian 12 (x86-64) machine for the ARM targets and builds them:
#
#   scripts/setup-arm.sh [--armhf-dir DIR] [--arm64-dir DIR]
#
#   build-armhf/  32-bit ARM hard-float, decoders only: the three decoder
#                 libraries under their shipped names for FFmpeg 8 (libavutil 60,
#                 libavcodec 62) and what a decoders-only tree holds besides
#                 (VOICE_DECODERS_ONLY_FOLDERS in CMakeLists.txt: their test
#                 suites, the trace tool, the instruction-count harness that
#                 scripts/bench.sh runs)
#   build-arm64/  AArch64: matcha_worker and the programs of its suite (label
#                 matcha_worker_suite)
#
# Installs what is missing (as root, with apt-get): the armhf and arm64
# architectures in dpkg, Debian's cross compilers, the ARM builds of FFmpeg and
# GoogleTest through multiarch, qemu-user; fetches the pinned arm64 sherpa-onnx
# binaries from npm and has fetch-ffmpeg.sh provide FFmpeg 8 for armhf, both in
# the cache folder. FFmpeg 8 is the release that the armhf archive is built
# against (scripts/ffmpeg-releases.txt), so that the tests hold what ships; when
# that release cannot be had any more, the newest FFmpeg 8 that can, and it says
# so. Without any FFmpeg 8 the set-up fails: 32-bit ARM ships for FFmpeg 8 only,
# and a test tree of another major would test nothing that ships. Every step is
# skipped when its result is already there.
# scripts/setup.sh --arm runs this after the x86-64 build.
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

voice_script=setup-arm.sh
# shellcheck source=scripts/common.sh
. "$root/scripts/common.sh"

voice_add_arm_architectures
voice_install_packages "${voice_arm_packages[@]}"

# The pinned sherpa-onnx release for AArch64.
sherpa_arm64=$("$root/scripts/fetch-sherpa-onnx.sh" arm64)

# FFmpeg 8 for 32-bit ARM: the pinned release, else the newest of the major.
if ! armhf_ffmpeg=$("$root/scripts/fetch-ffmpeg.sh" --pinned 8 armhf); then
  voice_say "the pinned FFmpeg 8 (armhf) cannot be had; testing against the newest FFmpeg 8"
  if ! armhf_ffmpeg=$("$root/scripts/fetch-ffmpeg.sh" 8 armhf); then
    voice_say "no FFmpeg 8 for armhf can be had: 32-bit ARM ships for FFmpeg 8 only"
    exit 1
  fi
fi

common_args=(-G Ninja "${voice_test_tree_type[@]}" -DVOICE_SANITIZE=OFF)

# 32-bit ARM: decoders only; there is no sherpa-onnx for it and no worker ships on it.
# Of the benchmarks, a decoders-only tree builds the instruction-count harness.
voice_configure "$armhf_dir" "$armhf_ffmpeg" "${common_args[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/arm-linux-gnueabihf.cmake" \
  -DVOICE_DECODERS_ONLY=ON -DVOICE_BUILD_BENCH=ON
voice_build "$armhf_dir"

# AArch64: the whole tree configures (hence FFmpeg for arm64), but only the
# synthesis worker and what its tests use are built.
voice_configure "$arm64_dir" "" "${common_args[@]}" -DVOICE_BUILD_BENCH=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/aarch64-linux-gnu.cmake" \
  -DSHERPA_ONNX_DIR="$sherpa_arm64"
voice_build "$arm64_dir" --target matcha_worker --target matcha_worker_suite_programs
