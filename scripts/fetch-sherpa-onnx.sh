#!/usr/bin/env bash
# Fetches the pinned sherpa-onnx binaries for one architecture from npm:
#
#   scripts/fetch-sherpa-onnx.sh x64|arm64
#
# The release and the tarballs' SHA-1 are those of workers/sherpa_onnx_versions.txt.
# Unpacks libsherpa-onnx-c-api.so and the libonnxruntime.so it was built with
# into sherpa-onnx/sherpa-onnx-linux-<arch>-<release>/ of the cache folder
# (VOICE_CACHE_DIR, see common.sh) and prints that folder. The tarball must
# match its published SHA-1 before anything of it is unpacked. Does nothing
# more when the two libraries are already there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
voice_script=fetch-sherpa-onnx.sh
# shellcheck source=scripts/common.sh
. "$root/scripts/common.sh"

arch=${1:-}
case "$arch" in
  x64 | arm64) ;;
  *) echo "fetch-sherpa-onnx.sh: architecture must be x64 or arm64" >&2; exit 2 ;;
esac
release=$(voice_sherpa_onnx_version pinned)
sha1=$(voice_sherpa_onnx_version "npm_sha1_$arch")

package="sherpa-onnx-linux-$arch-$release"
dest="$(voice_cache_dir)/sherpa-onnx/$package"
if [ -f "$dest/libsherpa-onnx-c-api.so" ] && [ -f "$dest/libonnxruntime.so" ]; then
  printf '%s\n' "$dest"
  exit 0
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# shellcheck disable=SC2016 # $1 and $2 are the inner shell's arguments
voice_timed "fetching $package from npm" \
  sh -c 'cd "$1" && npm pack --silent "$2" >/dev/null' sh "$tmp" "sherpa-onnx-linux-$arch@$release"
if ! echo "$sha1  $tmp/$package.tgz" | sha1sum -c --status; then
  echo "fetch-sherpa-onnx.sh: $package.tgz does not match its SHA-1; refusing it" >&2
  exit 1
fi
mkdir -p "$dest"
tar -xzf "$tmp/$package.tgz" -C "$tmp" package/libsherpa-onnx-c-api.so package/libonnxruntime.so
mv "$tmp/package/libsherpa-onnx-c-api.so" "$tmp/package/libonnxruntime.so" "$dest/"
printf '%s\n' "$dest"
