#!/usr/bin/env bash
# Fetches the pinned sherpa-onnx binaries for one architecture from npm:
#
#   scripts/fetch-sherpa-onnx.sh x64|arm64
#
# Unpacks libsherpa-onnx-c-api.so and the libonnxruntime.so it was built with
# into .deps/sherpa-onnx-linux-<arch>-1.13.4/. The tarball must match its
# published SHA-1 before anything of it is unpacked. Does nothing when the two
# libraries are already there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

arch=${1:-}
case "$arch" in
  x64) sha1=a046427501d628d22680ea2d013d5fccbcdc467d ;;
  arm64) sha1=2e29bc8aae68712ad0caee7cf56e44f61c27b3a5 ;;
  *) echo "fetch-sherpa-onnx.sh: architecture must be x64 or arm64" >&2; exit 2 ;;
esac

package="sherpa-onnx-linux-$arch-1.13.4"
dest="$root/.deps/$package"
[ -f "$dest/libsherpa-onnx-c-api.so" ] && [ -f "$dest/libonnxruntime.so" ] && exit 0

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && npm pack --silent "sherpa-onnx-linux-$arch@1.13.4" >/dev/null)
if ! echo "$sha1  $tmp/$package.tgz" | sha1sum -c --status; then
  echo "fetch-sherpa-onnx.sh: $package.tgz does not match its SHA-1; refusing it" >&2
  exit 1
fi
mkdir -p "$dest"
tar -xzf "$tmp/$package.tgz" -C "$tmp" package/libsherpa-onnx-c-api.so package/libonnxruntime.so
mv "$tmp/package/libsherpa-onnx-c-api.so" "$tmp/package/libonnxruntime.so" "$dest/"
