#!/usr/bin/env bash
# Configures every supported combination of the build options, each into a fresh
# temporary folder, without building anything:
#
#   scripts/test-options.sh
#
# A combination passes when CMake configures it and the generated build holds
# the targets named for it and none of those it must leave out (CMake takes a
# link to a target that does not exist for a system library, so a program that
# needs what the combination leaves out shows as an unwanted target, not as a
# failed configuration), and when its pkg-config files carry the version that
# the scripts read (voice_version in common.sh). The combinations are listed in
# README.md ("Build options").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
voice_script=test-options.sh
# shellcheck source=scripts/common.sh
. "$root/scripts/common.sh"

voice_install_packages "${voice_build_packages[@]}"
sherpa_onnx_dir=${SHERPA_ONNX_DIR:-}
if [ -z "$sherpa_onnx_dir" ]; then
  sherpa_onnx_dir=$("$root/scripts/fetch-sherpa-onnx.sh" x64)
fi

# name | CMake options | targets it must hold | targets it must not hold
combinations=(
  "default||asr_worker matcha_worker remote_nanosic voice_road_tests asr_worker_bench voice_demo|"
  "decoders only|-DVOICE_DECODERS_ONLY=ON|remote_nanosic remote_r22 remote_cmcc decoder_threads_test\
 nanosic_encode nanosic_trace count_decodes|asr_worker fake_sherpa_onnx nanosic_bench voice_road"
  "workers off|-DVOICE_BUILD_WORKERS=OFF|remote_nanosic decoder_threads_test nanosic_bench\
 ffmpeg_decoders_bench|asr_worker matcha_worker fake_sherpa_onnx voice_road voice_road_tests\
 tiny_models"
  "tests off|-DVOICE_BUILD_TESTS=OFF|asr_worker matcha_worker asr_worker_bench matcha_worker_bench\
 worker_parent_death_bench nanosic_bench|decoder_threads_test voice_road_tests"
  "benchmarks off|-DVOICE_BUILD_BENCH=OFF|asr_worker voice_road_tests|asr_worker_bench count_decodes"
  "deliverables only|-DVOICE_BUILD_TESTS=OFF -DVOICE_BUILD_BENCH=OFF|asr_worker matcha_worker\
 remote_nanosic remote_r22 remote_cmcc|fake_sherpa_onnx decoder_threads_test count_decodes"
)

version=$(voice_version)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
index=0
for combination in "${combinations[@]}"; do
  IFS='|' read -r name options present absent <<<"$combination"
  index=$((index + 1))
  build_dir="$work/$index"
  read -ra option_words <<<"$options"
  if ! cmake -S "$root" -B "$build_dir" -G Ninja -DSHERPA_ONNX_DIR="$sherpa_onnx_dir" \
    "${option_words[@]}" >"$work/configure.log" 2>&1; then
    voice_say "$name (${options:-no options}): does not configure"
    tail -n 20 "$work/configure.log" >&2
    status=1
    continue
  fi
  missing=() unwanted=()
  for target in $present; do
    grep -q "^build $target: phony" "$build_dir/build.ninja" || missing+=("$target")
  done
  for target in $absent; do
    if grep -q "^build $target: phony" "$build_dir/build.ninja"; then unwanted+=("$target"); fi
  done
  # The version the scripts read (voice_version) is the one CMake gives the pkg-config files.
  pc_version=$(sed -n 's/^Version: //p' "$build_dir/decoders/nanosic/remote_nanosic.pc")
  if [ ${#missing[@]} -gt 0 ] || [ ${#unwanted[@]} -gt 0 ]; then
    voice_say "$name (${options:-no options}): missing ${missing[*]:-nothing}; unwanted ${unwanted[*]:-nothing}"
    status=1
  elif [ "$pc_version" != "$version" ]; then
    voice_say "$name (${options:-no options}): version $pc_version in remote_nanosic.pc, $version read by the scripts"
    status=1
  else
    voice_say "$name (${options:-no options}): configures"
  fi
  rm -rf "$build_dir"
done
exit "$status"
