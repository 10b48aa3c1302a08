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
#
#   scripts/demo.sh --speech [--streaming] [--text "4 0 7"] [voice_demo options]
#
# Real speech instead of the tone language: flite's slt voice, which the
# committed digit recognizer (models/spoken-digits) never heard in training,
# speaks the digits of the text, and that recognizer listens through every
# remote family. With --streaming the streaming recognizer
# (models/streaming-digits, asr_worker's zipformer kind) listens instead, fed
# 0.1 s at a time, and each new partial result is printed as it arrives.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# VOICE_BUILD_DIR builds elsewhere than build/, e.g. beside a build in use.
build_dir="${VOICE_BUILD_DIR:-$root/build}"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "demo: setting up and building in $build_dir (first run: packages, sherpa-onnx, a full build)"
# The set-up's progress lines (its standard error) show; the compiler's output
# goes only to the log.
# shellcheck disable=SC2094 # both sides only append to the log; nothing reads it here
if ! "$root/scripts/setup.sh" --build-dir "$build_dir" 2>&1 >>"$log" | tee -a "$log" >&2; then
  echo "demo: set-up or build failed; its last lines:" >&2
  tail -n 40 "$log" >&2
  exit 1
fi

speech=0
streaming=0
text="3 1 4 1 5 9 2 6"
forwarded=()
while [ $# -gt 0 ]; do
  case "$1" in
    --speech) speech=1 ;;
    --streaming) streaming=1 ;;
    --text) text=${2:-}; forwarded+=("$1" "${2:-}"); shift ;;
    *) forwarded+=("$1") ;;
  esac
  shift
done
if [ "$speech" = 0 ]; then
  exec "$build_dir/tools/demo/voice_demo" "${forwarded[@]}"
fi

echo "demo: the committed spoken-digit recognizer (models/spoken-digits; see docs/SPEECH_MODEL.md)"
model_dir=$("$root/scripts/speech-model.sh")
voice_script=demo.sh
# shellcheck source=scripts/common.sh
. "$root/scripts/common.sh"
voice_install_packages flite
words=$(printf '%s' "$text" | sed -e 's/0/ zero /g; s/1/ one /g; s/2/ two /g; s/3/ three /g' \
  -e 's/4/ four /g; s/5/ five /g; s/6/ six /g; s/7/ seven /g; s/8/ eight /g; s/9/ nine /g' |
  xargs)
wav="$(mktemp -d)/spoken.wav"
trap 'rm -f "$log"; rm -rf "$(dirname "$wav")"' EXIT
# slt speaks 16 kHz mono 16-bit WAV, what the demo's WAV input takes.
flite -voice slt -t "$words" -o "$wav"
echo "demo: flite's held-out voice slt says \"$words\"; the trained recognizer listens"
if [ "$streaming" = 1 ]; then
  streaming_dir="$root/models/streaming-digits"
  echo "demo: the streaming recognizer (models/streaming-digits) hears it 0.1 s at a time"
  "$build_dir/tools/demo/voice_demo" --chunk-bytes 3200 "${forwarded[@]}" --wav "$wav" \
    --asr-kind zipformer --asr-model "$streaming_dir/encoder.onnx" \
    --asr-decoder "$streaming_dir/decoder.onnx" --asr-joiner "$streaming_dir/joiner.onnx" \
    --asr-tokens "$streaming_dir/tokens.txt" --partials yes
else
  "$build_dir/tools/demo/voice_demo" "${forwarded[@]}" --wav "$wav" --asr-kind fire_red_ctc \
    --asr-model "$model_dir/model.onnx" --asr-tokens "$model_dir/tokens.txt"
fi
