#!/usr/bin/env bash
# The main job: the road of a spoken command, run for real.
#
#   scripts/demo.sh [voice_demo options]      (scripts/demo.sh --help lists them)
#
# Sets up and builds if needed (into build/, the tiny tone-language models
# included), then matcha_worker speaks digits, the audio travels as the packets
# of each voice-remote family (Nanosic, R22 mSBC, CMCC) through that family's
# decoder library, and asr_worker recognises it with each recognizer kind. With
# options naming real sherpa-onnx models, or a 16 kHz mono 16-bit WAV file, the
# same road runs with those instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# VOICE_BUILD_DIR builds elsewhere than build/, e.g. beside a build in use.
build_dir="${VOICE_BUILD_DIR:-$root/build}"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "demo: setting up and building in $build_dir (first run: packages, sherpa-onnx, a full build)"
# The set-up's progress lines (its standard error) show; the compiler's output
# goes only to the log.
if ! "$root/scripts/setup.sh" --build-dir "$build_dir" 2>&1 >"$log" | tee -a "$log" >&2; then
  echo "demo: set-up or build failed; its last lines:" >&2
  tail -n 40 "$log" >&2
  exit 1
fi
"$build_dir/tools/demo/voice_demo" "$@"
