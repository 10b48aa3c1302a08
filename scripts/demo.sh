#!/usr/bin/env bash
# The main job: sets up and builds if needed, then decodes a sample stream of
# Nanosic frames to a WAV file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
echo "demo: nothing to run yet" >&2
