#!/usr/bin/env bash
# The small recognizer of spoken digits, committed in models/spoken-digits/
# (model.onnx and tokens.txt for asr_worker's fire_red_ctc kind, manifest.json
# with the fingerprint of what its recipe made, the package versions, the data,
# the training time and the held-out figures), and the recipe that trains it
# (tools/speech_model/train_digits.py, the package tools/speech_model/digits).
#
#   scripts/speech-model.sh            prints the committed model's folder
#   scripts/speech-model.sh --heldout  makes the held-out utterances (espeak-ng,
#                                      flite and sox; no PyTorch) into the cache
#                                      folder once, and prints their folder
#   scripts/speech-model.sh --check    fails (exit 1) when a committed model was
#                                      trained on another recipe than today's:
#                                      another utterance plan, other recordings,
#                                      other settings, other audio through a
#                                      family's encoder and decoder, each named;
#                                      warns when installed packages have other
#                                      versions than its manifest records (no
#                                      PyTorch)
#   scripts/speech-model.sh --test     runs the speech tools' own tests (pytest)
#                                      against the real asr_worker
#   scripts/speech-model.sh --smoke    trains the recipe at a tiny scale (16
#                                      utterances, one epoch) and checks that
#                                      the export loads and decodes in the real
#                                      engine
#   scripts/speech-model.sh --train    trains the seeded recipe in full (at the
#                                      lowest priority, at most two threads; up
#                                      to an hour), evaluates it on the held-out
#                                      voices through every remote family and
#                                      replaces the committed model and manifest;
#                                      the training utterances' features are kept
#                                      in the cache folder, so a run that changes
#                                      only the training renders nothing again
#   scripts/speech-model.sh --train-streaming
#                                      the same for the streaming recognizer
#                                      (models/streaming-digits: encoder, decoder
#                                      and joiner for asr_worker's zipformer kind,
#                                      tools/speech_model/streaming_digits.py on
#                                      the same utterances); its evaluation adds
#                                      the digit latency of partial results
#   scripts/speech-model.sh --train-voice
#                                      trains the voice for matcha_worker
#                                      (models/voice: tools/speech_model/
#                                      train_voice.py; festival's us-slt-hts
#                                      says the seeded texts), measures it
#                                      against that teacher with pocketsphinx
#                                      and both recognizers through every
#                                      family, and replaces the committed voice,
#                                      its manifest and the spectrogram picture
#                                      of docs/VOICE.md; what the teacher said is
#                                      kept in the cache folder
#   scripts/speech-model.sh --leave-out SPEAKER [--streaming] [OPTION...]
#                                      how a recipe hears a person it never
#                                      heard: trains it on its plan without the
#                                      utterances of the recorded SPEAKER
#                                      (george, jackson or lucas), on the
#                                      features the full run keeps in the cache
#                                      folder (rendered once), then measures
#                                      every speaker the run did not hear on all
#                                      their recordings, isolated and joined,
#                                      directly and through every family; the
#                                      OPTIONs go to the recipe (--epochs N for
#                                      a reduced scale, --set HUMAN_SHARE=0 ...);
#                                      prints the folder of the results
#
# --check and --smoke cover the three recipes (both recognizers and the voice).
#
# --smoke, --train, --train-streaming and --train-voice install Debian's
# PyTorch; nothing else here needs it.
# Everything but --heldout uses the regular build (build/, made by
# scripts/setup.sh when missing) for remote_pass and asr_worker. Progress goes
# to standard error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
voice_script=speech-model.sh
# shellcheck source=scripts/common.sh
. "$root/scripts/common.sh"

model_dir="$root/models/spoken-digits"
tools="$root/tools/speech_model"
python=/usr/bin/python3
speech_packages=("${voice_speech_packages[@]}")
training_packages=("${voice_training_packages[@]}")

streaming_dir="$root/models/streaming-digits"
voice_dir="$root/models/voice"
voice_packages=("${voice_voice_packages[@]}")
remote_pass="$root/build/tools/speech_model/remote_pass"
asr_worker="$root/build/workers/asr_worker"
matcha_worker="$root/build/workers/matcha_worker"

package_versions() {
  dpkg-query -W -f='${Package} ${Version}\n' "$@" libflite1 libespeak-ng1 2>/dev/null || true
}

# The voice's files, as matcha_worker takes them.
voice_files=(acoustic.onnx vocoder.onnx lexicon.txt tokens.txt rules.fst)

# smoke_decodes WHAT MODEL_DIR WAV [--streaming]: a smoke-trained export must
# load in asr_worker and decode through every path; what it hears after one
# epoch does not matter.
smoke_decodes() {
  local what=$1 dir=$2 wav=$3 out
  shift 3
  out=$("$python" "$tools/smoke_check.py" --worker "$asr_worker" --remote-pass "$remote_pass" \
    --model-dir "$dir" --wav "$wav" "$@" 2>&1) || {
    printf '%s\n' "$out" >&2
    voice_say "the smoke-trained $what did not load or decode in asr_worker"
    exit 1
  }
  voice_say "ok: the smoke-trained $what loads and decodes in asr_worker on all 4 paths"
}

heldout_dir() {
  voice_install_packages "${speech_packages[@]}"
  local key dest tmp
  key=$({
    "$python" "$tools/check_models.py" heldout-key
    package_versions "${speech_packages[@]}"
  } | sha256sum | cut -c1-16)
  dest="$(voice_cache_dir)/speech-heldout/$key"
  if [ ! -f "$dest/heldout.tsv" ]; then
    mkdir -p "$(dirname "$dest")"
    tmp=$(mktemp -d "$(dirname "$dest")/.making-XXXXXX")
    voice_timed "making the held-out utterances" \
      nice -n 19 "$python" "$tools/speech_data.py" heldout --out "$tmp"
    rm -rf "$dest"
    mv "$tmp" "$dest"
  fi
  printf '%s\n' "$dest"
}

# The regular build, for remote_pass and both workers.
built_tools() {
  voice_regular_build remote_pass asr_worker matcha_worker >&2
}

threads=$(($(nproc) < 2 ? 1 : 2))

# The smoke scale: the recipe's first 16 utterances, one epoch. The first 14
# already take every path of the data (flite's three training voices, espeak-ng's
# English voices and those of other languages, every variation, noise and none,
# each remote family's encoder and decoder), and 16 make one batch of either
# recipe.
smoke_scale=(--utterances 16 --epochs 1)
# The voice's smoke scale: its first 12 texts (sentences and digit strings), one epoch.
voice_smoke_scale=(--utterances 12 --epochs 1)

case "${1:-}" in
  "")
    printf '%s\n' "$model_dir"
    ;;
  --heldout)
    heldout_dir
    ;;
  --check)
    voice_install_packages python3-numpy pocketsphinx-en-us
    built_tools
    status=0
    found=$("$python" "$tools/check_models.py" check --remote-pass "$remote_pass" \
      --packages "$(package_versions "${speech_packages[@]}" "${training_packages[@]}" \
        "${voice_packages[@]}")") ||
      status=$?
    while IFS= read -r line; do [ -z "$line" ] || voice_say "$line"; done <<<"$found"
    if [ "$status" -ne 0 ]; then
      voice_say "a committed model does not match its recipe (see above)"
      exit 1
    fi
    voice_say "ok: every committed model's fingerprint matches its recipe"
    ;;
  --test)
    voice_install_packages "${speech_packages[@]}" "${voice_speech_test_packages[@]}" \
      "${voice_packages[@]}"
    built_tools
    heldout=$(heldout_dir)
    VOICE_BUILD_DIR="$root/build" VOICE_SPEECH_HELDOUT_DIR=$heldout \
      "$python" -m pytest -q -p no:cacheprovider "$tools/tests"
    ;;
  --smoke)
    voice_install_packages "${speech_packages[@]}" "${training_packages[@]}"
    built_tools
    heldout=$(heldout_dir)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    voice_timed "training the digit recognizer's recipe at smoke scale" \
      nice -n 19 "$python" "$tools/train_digits.py" --out "$work/model" \
      --remote-pass "$remote_pass" --threads "$threads" "${smoke_scale[@]}"
    wav=$heldout/$(head -n 1 "$heldout/heldout.tsv" | cut -f1)
    smoke_decodes "model" "$work/model" "$wav"
    voice_timed "training the streaming recognizer's recipe at smoke scale" \
      nice -n 19 "$python" "$tools/streaming_digits.py" --out "$work/streaming" \
      --remote-pass "$remote_pass" --threads "$threads" "${smoke_scale[@]}"
    smoke_decodes "streaming model" "$work/streaming" "$wav" --streaming
    voice_install_packages "${voice_packages[@]}"
    voice_timed "training the voice's recipe at smoke scale" \
      nice -n 19 "$python" "$tools/train_voice.py" --out "$work/voice" --threads "$threads" \
      "${voice_smoke_scale[@]}"
    if ! out=$("$python" "$tools/voice_check.py" --matcha-worker "$matcha_worker" \
      --voice-dir "$work/voice" "4 0 7" 2>&1); then
      printf '%s\n' "$out" >&2
      voice_say "the smoke-trained voice did not load or speak in matcha_worker"
      exit 1
    fi
    voice_say "ok: the smoke-trained voice loads and speaks in matcha_worker"
    ;;
  --train)
    voice_install_packages "${speech_packages[@]}" "${training_packages[@]}"
    built_tools
    heldout=$(heldout_dir)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    voice_timed "training the digit recognizer (up to an hour)" \
      nice -n 19 "$python" "$tools/train_digits.py" --out "$work/model" \
      --remote-pass "$remote_pass" --threads "$threads" \
      --heldout "$heldout" --data-cache "$(voice_cache_dir)/speech-model"
    mkdir -p "$model_dir"
    cp "$work/model/model.onnx" "$work/model/tokens.txt" "$model_dir/"
    "$python" "$tools/write_manifest.py" --training "$work/model/training.json" \
      --packages "$(package_versions "${speech_packages[@]}" "${training_packages[@]}")" \
      --out "$model_dir/manifest.json"
    voice_timed "evaluating it on the held-out voices through every remote family" \
      nice -n 10 "$python" "$tools/evaluate.py" --worker "$asr_worker" \
      --remote-pass "$remote_pass" --model-dir "$model_dir" --heldout "$heldout" \
      --jobs "$threads" --markdown "$work/evaluation.md" \
      --plot "$root/docs/speech-model-error-rates.png" --manifest "$model_dir/manifest.json"
    voice_timed "evaluating it on the recorded speakers' kept takes" \
      nice -n 10 "$python" "$tools/evaluate.py" --worker "$asr_worker" \
      --remote-pass "$remote_pass" --model-dir "$model_dir" --heldout "$heldout" \
      --listing human.tsv --jobs "$threads" --markdown "$work/human.md" \
      --manifest "$model_dir/manifest.json"
    cat "$work/evaluation.md" "$work/human.md"
    ;;
  --train-voice)
    voice_install_packages "${voice_packages[@]}" "${training_packages[@]}" python3-matplotlib
    built_tools
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    cache="$(voice_cache_dir)/voice-model"
    voice_timed "training the voice (up to an hour)" \
      nice -n 19 "$python" "$tools/train_voice.py" --out "$work/voice" --threads "$threads" \
      --data-cache "$cache"
    mkdir -p "$voice_dir"
    for f in "${voice_files[@]}"; do cp "$work/voice/$f" "$voice_dir/"; done
    "$python" "$tools/write_manifest.py" --training "$work/voice/training.json" \
      --packages "$(package_versions "${voice_packages[@]}" "${training_packages[@]}")" \
      --out "$voice_dir/manifest.json" --voice --model-files "$(IFS=,; echo "${voice_files[*]}")"
    voice_timed "measuring it against its teacher (pocketsphinx, both recognizers, every family)" \
      nice -n 10 "$python" "$tools/evaluate_voice.py" --matcha-worker "$matcha_worker" \
      --asr-worker "$asr_worker" --remote-pass "$remote_pass" --voice-dir "$voice_dir" \
      --models "$root/models" --data-cache "$cache" --jobs "$threads" \
      --manifest "$voice_dir/manifest.json" --markdown "$work/evaluation.md" \
      --plot "$root/docs/voice-spectrograms.png"
    cat "$work/evaluation.md"
    ;;
  --leave-out)
    [ $# -ge 2 ] || {
      voice_say "--leave-out needs a speaker (george, jackson or lucas)"
      exit 2
    }
    voice_install_packages "${speech_packages[@]}" "${training_packages[@]}"
    built_tools
    heldout=$(heldout_dir)
    speaker=$2
    shift 2
    cache="$(voice_cache_dir)/speech-model"
    case " $* " in
      *" --streaming "*) cache="$cache-streaming" ;;
    esac
    out="$(voice_cache_dir)/speech-leave-out/$speaker-$(date +%Y%m%d-%H%M%S)"
    mkdir -p "$out"
    voice_timed "training without $speaker and measuring the speakers it never heard" \
      "$python" "$tools/leave_one_out.py" --worker "$asr_worker" --remote-pass "$remote_pass" \
      --speaker "$speaker" --out "$out" --heldout "$heldout" --threads "$threads" \
      --sets "$(voice_cache_dir)/speech-speakers" --data-cache "$cache" "$@"
    printf '%s\n' "$out"
    ;;
  --train-streaming)
    voice_install_packages "${speech_packages[@]}" "${training_packages[@]}"
    built_tools
    heldout=$(heldout_dir)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    voice_timed "training the streaming digit recognizer (up to an hour)" \
      nice -n 19 "$python" "$tools/streaming_digits.py" --out "$work/model" \
      --remote-pass "$remote_pass" --threads "$threads" --heldout "$heldout" \
      --data-cache "$(voice_cache_dir)/speech-model-streaming"
    mkdir -p "$streaming_dir"
    cp "$work/model/encoder.onnx" "$work/model/decoder.onnx" "$work/model/joiner.onnx" \
      "$work/model/tokens.txt" "$streaming_dir/"
    "$python" "$tools/write_manifest.py" --training "$work/model/training.json" \
      --packages "$(package_versions "${speech_packages[@]}" "${training_packages[@]}")" \
      --out "$streaming_dir/manifest.json" \
      --description "spoken English digits for asr_worker's zipformer kind (streaming transducer \
in the streaming Zipformer layout: encoder.onnx, decoder.onnx, joiner.onnx, tokens.txt)" \
      --model-files encoder.onnx,decoder.onnx,joiner.onnx
    voice_timed "evaluating it on the held-out voices through every remote family" \
      nice -n 10 "$python" "$tools/streaming_evaluate.py" --worker "$asr_worker" \
      --model-dir "$streaming_dir" --remote-pass "$remote_pass" \
      --heldout "$heldout" --latency-voices rms,slt,en-029 --jobs "$threads" \
      --python-results "$work/model/heldout-python.tsv" --manifest "$streaming_dir/manifest.json" \
      --markdown "$work/evaluation.md" --plot "$root/docs/streaming-model-latency.png"
    voice_timed "evaluating it on the recorded speakers' kept takes" \
      nice -n 10 "$python" "$tools/evaluate.py" --worker "$asr_worker" --streaming \
      --remote-pass "$remote_pass" --model-dir "$streaming_dir" --heldout "$heldout" \
      --listing human.tsv --jobs "$threads" --markdown "$work/human.md" \
      --manifest "$streaming_dir/manifest.json"
    cat "$work/evaluation.md" "$work/human.md"
    ;;
  *)
    voice_say "unknown option $1 (see the script's opening comment)"
    exit 2
    ;;
esac
