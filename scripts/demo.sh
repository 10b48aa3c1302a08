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
#   scripts/demo.sh --speech [--streaming] [--speech-voice matcha|flite]
#                   [--text "4 0 7"] [voice_demo options]
#
# Real speech instead of the tone language: matcha_worker speaks the text with
# the committed voice (models/voice, trained here on festival's us-slt-hts, a
# voice neither recognizer heard in training; see docs/VOICE.md), and the
# committed digit recognizer (models/spoken-digits) listens through every
# remote family. --speech-voice flite has flite's slt voice speak the digits of
# the text instead, outside the worker. With --streaming the streaming
# recognizer (models/streaming-digits, asr_worker's zipformer kind) listens
# instead, fed 0.1 s at a time, and each new partial result is printed as it
# arrives.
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
speaker=matcha
text="3 1 4 1 5 9 2 6"
forwarded=()
while [ $# -gt 0 ]; do
  case "$1" in
    --speech) speech=1 ;;
    --streaming) streaming=1 ;;
    --speech-voice)
      speaker=${2:-}
      case "$speaker" in
        matcha | flite) ;;
        *)
          echo "demo: --speech-voice takes matcha or flite, not \"$speaker\"" >&2
          exit 2
          ;;
      esac
      shift
      ;;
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
if [ "$speaker" = matcha ]; then
  voice_dir="$root/models/voice"
  echo "demo: matcha_worker speaks \"$text\" with the committed voice (models/voice, taught by" \
    "festival's us-slt-hts; see docs/VOICE.md); the trained recognizer listens"
  speech_input=(--text "$text" --tts-acoustic "$voice_dir/acoustic.onnx"
    --tts-vocoder "$voice_dir/vocoder.onnx" --tts-lexicon "$voice_dir/lexicon.txt"
    --tts-tokens "$voice_dir/tokens.txt" --tts-rule-fsts "$voice_dir/rules.fst")
else
  voice_install_packages flite
  words=$(printf '%s' "$text" | sed -e 's/0/ zero /g; s/1/ one /g; s/2/ two /g; s/3/ three /g' \
    -e 's/4/ four /g; s/5/ five /g; s/6/ six /g; s/7/ seven /g; s/8/ eight /g; s/9/ nine /g' |
    xargs)
  wav="$(mktemp -d)/spoken.wav"
  trap 'rm -f "$log"; rm -rf "$(dirname "$wav")"' EXIT
  # slt speaks 16 kHz mono 16-bit WAV, what the demo's WAV input takes.
  flite -voice slt -t "$words" -o "$wav"
  echo "demo: flite's held-out voice slt says \"$words\" (outside matcha_worker); the trained" \
    "recognizer listens"
  speech_input=(--wav "$wav")
fi
if [ "$streaming" = 1 ]; then
  streaming_dir="$root/models/streaming-digits"
  echo "demo: the streaming recognizer (models/streaming-digits) hears it 0.1 s at a time"
  "$build_dir/tools/demo/voice_demo" --chunk-bytes 3200 "${forwarded[@]}" "${speech_input[@]}" \
    --asr-kind zipformer --asr-model "$streaming_dir/encoder.onnx" \
    --asr-decoder "$streaming_dir/decoder.onnx" --asr-joiner "$streaming_dir/joiner.onnx" \
    --asr-tokens "$streaming_dir/tokens.txt" --partials yes
else
  "$build_dir/tools/demo/voice_demo" "${forwarded[@]}" "${speech_input[@]}" --asr-kind fire_red_ctc \
    --asr-model "$model_dir/model.onnx" --asr-tokens "$model_dir/tokens.txt"
fi
