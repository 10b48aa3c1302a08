#!/usr/bin/env bash
# Makes the pool of speech packets that the instruction-count benchmark decodes besides its music
# (bench/instruction_count/speech, committed; run this only to make it anew):
#
#   scripts/make-speech-packets.sh [--build-dir DIR] [--out-dir DIR]
#
# espeak-ng speaks a few remote-control commands (voice en-us, its default speed and pitch), sox
# resamples them to 16 kHz mono 16-bit without dither (so that every run makes the same packets),
# and remote_packets (tools/demo, in the regular build tree, default build/) encodes them as each
# family's packets: Nanosic frames, mSBC frames for R22 and the Siren frames that CMCC packets
# are made from. The first 250 packets of each, the harness's
# pool, are kept: 5 s of speech for the 20 ms families, the first 1.9 s for mSBC's 7.5 ms.
# The text and the tools' versions are written to README.md beside the packets.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build"
out_dir="$root/bench/instruction_count/speech"
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --out-dir) out_dir=$2; shift 2 ;;
    *) echo "make-speech-packets.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

voice_script=make-speech-packets.sh
. "$root/scripts/common.sh"

text="Turn on the living room lights. Set the volume to twenty five. Switch to channel seven, then record the evening news at nine thirty."
voice=en-us
pool=250

voice_install_packages espeak-ng sox
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  "$root/scripts/setup.sh" --build-dir "$build_dir"
fi
cmake --build "$build_dir" --target remote_packets >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
espeak-ng -v "$voice" -w "$work/spoken.wav" "$text"
sox -D "$work/spoken.wav" -r 16000 -c 1 -b 16 "$work/speech.wav"
mkdir -p "$out_dir"
# (what remote_packets makes, bytes per packet)
for kind in nanosic:60 r22:57 siren:40; do
  name=${kind%:*}
  bytes=${kind#*:}
  "$build_dir/tools/demo/remote_packets" "$name" "$work/speech.wav" "$work/$name.packets"
  made=$(($(stat -c %s "$work/$name.packets") / bytes))
  if [ "$made" -lt "$pool" ]; then
    voice_say "the speech gave only $made $name packets, fewer than $pool"
    exit 1
  fi
  head -c $((pool * bytes)) "$work/$name.packets" >"$out_dir/$name.packets"
done

version_of() { dpkg-query -W -f='${Version}' "$1:$(dpkg --print-architecture)"; }
cat >"$out_dir/README.md" <<EOF
# Speech packets for the instruction-count benchmark

The second pool of \`bench/instruction_count/count_decodes --pool\`: $pool packets of each
family, made once by \`scripts/make-speech-packets.sh\` from this text, spoken by espeak-ng
(voice \`$voice\`, default speed and pitch) and resampled by sox to 16 kHz mono 16-bit
without dither:

> $text

- \`nanosic.packets\`: 60-byte Nanosic frames (the project's test encoder), the first 5 s
- \`siren.packets\`: 40-byte Siren frames in the layout FFmpeg's "siren" decoder reads (the same
  encoder); the harness re-packs them as a CMCC remote sends them, the first 5 s
- \`r22.packets\`: 57-byte mSBC frames (libsbc's encoder), the first 1.9 s

Made with espeak-ng $(version_of espeak-ng), sox $(version_of sox) and libsbc $(version_of libsbc1).
EOF
voice_say "wrote $pool packets of each family to $out_dir"
