#!/usr/bin/env bash
# The small recognizer of spoken digits (tools/speech_model/train_digits.py):
#
#   scripts/speech-model.sh [--cached-only]
#
# Installs what training needs (espeak-ng, flite, Debian's PyTorch and
# torchaudio, onnx), trains when the cache folder (VOICE_CACHE_DIR, see
# common.sh) holds no model made by this training script with these package
# versions, and prints the model folder: model.onnx and tokens.txt for
# asr_worker's fire_red_ctc kind, heldout/ with the held-out voices'
# utterances. Progress goes to standard error. Training takes some minutes and
# runs at the lowest priority on at most two threads. With --cached-only
# nothing is installed or trained: a valid cached model is printed, or the
# script exits with status 3.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
voice_script=speech-model.sh
. "$root/scripts/common.sh"

cached_only=0
[ "${1:-}" = --cached-only ] && cached_only=1

packages=(espeak-ng espeak-ng-data flite python3-torch python3-torchaudio python3-onnx
  python3-numpy)
[ "$cached_only" = 1 ] || voice_install_packages "${packages[@]}"

# The key: the training script and the versions of everything that speaks,
# resamples, computes features or trains.
script="$root/tools/speech_model/train_digits.py"
key=$({
  cat "$script"
  dpkg-query -W -f='${Package} ${Version}\n' "${packages[@]}" libflite1 libespeak-ng1
} | sha256sum | cut -c1-16)
dest="$(voice_cache_dir)/speech-model/$key"
if [ -f "$dest/model.onnx" ] && [ -f "$dest/tokens.txt" ] && [ -f "$dest/heldout/heldout.tsv" ]; then
  printf '%s\n' "$dest"
  exit 0
fi
[ "$cached_only" = 0 ] || exit 3

voice_say "no trained digit recognizer in the cache for this script and these packages; training one (a few minutes)"
mkdir -p "$(dirname "$dest")"
tmp=$(mktemp -d "$(dirname "$dest")/.training-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
threads=$(($(nproc) < 2 ? 1 : 2))
voice_timed "training the digit recognizer" \
  nice -n 19 /usr/bin/python3 "$script" --out "$tmp" --threads "$threads"
rm -rf "$dest"
mv "$tmp" "$dest"
trap - EXIT
printf '%s\n' "$dest"
