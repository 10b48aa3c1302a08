#!/usr/bin/env bash
# Guards the counted speed of the decoder libraries on 32-bit ARM:
#
#   scripts/test-speed.sh [--build-dir DIR] [--armhf-dir DIR]
#
# Counts the instructions per packet of the three libraries and of FFmpeg's decoders driven
# directly under qemu-arm (scripts/bench.sh --check: the harness of the armhf tree, default
# build-armhf/, and the counting plugin of the regular tree, default build/; both are set up when
# missing), on the harness's music and on the committed speech packets, and prints the ratios.
# Exits with 1 when one exceeds its goal: remote_nanosic at most 0.60 x FFmpeg's "siren",
# remote_cmcc at most 1.05 x "siren", remote_r22 at most 1.05 x "sbc". The counts are exact for
# given binaries and packets, so this is a check and not a timing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
voice_script=test-speed.sh
. "$root/scripts/common.sh"

# 250 is the harness's pool of packets: at one pass over it the ratios do not depend on where
# in the pool a count ends.
voice_timed "counted speed on 32-bit ARM" "$root/scripts/bench.sh" --check --packets 250 "$@"
