#!/usr/bin/env bash
# Makes the release archives of the checked-out commit:
#
#   scripts/release.sh [--output DIR]    the archives, into DIR (default release/)
#   scripts/release.sh --list TARGET     the files an archive of TARGET holds, one a line
#
# Writes voice-native-<version>-x86_64.tar.gz, its debug files in
# voice-native-<version>-x86_64-debug.tar.gz, and SHA256SUMS. <version> is what
# voice_describe (common.sh) names: the version on a release tag, otherwise the
# version with the commit.
#
# The x86_64 archive holds asr_worker and matcha_worker; the decoder libraries for
# FFmpeg 9 (libavcodec 63, libavutil 61: the release that scripts/ffmpeg-releases.txt
# pins, built by fetch-ffmpeg.sh --pinned) and for Debian 12's FFmpeg 5.1
# (libavcodec 59, libavutil 57); the public headers; pkg-config files for each
# FFmpeg (lib/pkgconfig for FFmpeg 9, lib/pkgconfig-ffmpeg5.1 for Debian 12's);
# PROTOCOL.md, packet-loss.md and the C examples' sources; the pinned sherpa-onnx
# and onnxruntime libraries, unchanged, in lib/voice-native; LICENSE and NOTICE;
# and BUILDINFO: the version and commit, the compiler, the FFmpeg release behind
# each library with its tarball's checksum, the sherpa-onnx release with its
# tarballs' checksums.
#
# The files are built in trees of their own (build-release-x86_64/ against
# Debian 12's FFmpeg, build-release-x86_64-ffmpeg9/ against the pinned FFmpeg
# 9) with the regular build's options, stripped, their debug information kept in
# the debug archive under lib/debug/.build-id/, where a debugger finds it by
# the build ID. The archives are deterministic: names sorted, owner and group 0,
# every time stamp the commit's, gzip without a name or time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
voice_script=release.sh
# shellcheck source=scripts/common.sh
. "$root/scripts/common.sh"

# The files of an archive, declared once: the release stage holds each unpacked
# archive to this list. Debug archives hold one .debug file per ELF file of ours.
release_files() {
  case "$1" in
    x86_64)
      printf '%s\n' BUILDINFO LICENSE NOTICE bin/asr_worker bin/matcha_worker \
        include/remote_cmcc.h include/remote_nanosic.h include/remote_r22.h \
        lib/libremote_cmcc-avcodec59.so lib/libremote_cmcc-avcodec63.so \
        lib/libremote_nanosic-avutil57.so lib/libremote_nanosic-avutil61.so \
        lib/libremote_r22-avcodec59.so lib/libremote_r22-avcodec63.so \
        lib/pkgconfig/remote_cmcc.pc lib/pkgconfig/remote_nanosic.pc lib/pkgconfig/remote_r22.pc \
        lib/pkgconfig-ffmpeg5.1/remote_cmcc.pc lib/pkgconfig-ffmpeg5.1/remote_nanosic.pc \
        lib/pkgconfig-ffmpeg5.1/remote_r22.pc \
        lib/voice-native/libonnxruntime.so lib/voice-native/libsherpa-onnx-c-api.so \
        share/doc/voice-native/PROTOCOL.md share/doc/voice-native/packet-loss.md \
        share/doc/voice-native/examples/decode_packets.c \
        share/doc/voice-native/examples/host_example.h \
        share/doc/voice-native/examples/recognise_wav.c \
        share/doc/voice-native/examples/speak_text.c
      ;;
    *)
      voice_say "no release target $1 (x86_64)"
      return 2
      ;;
  esac
}

output="$root/release"
case "${1:-}" in
  --list)
    release_files "${2:-}" | LC_ALL=C sort
    exit 0
    ;;
  --output) output=$2 ;;
  "") ;;
  *) echo "usage: scripts/release.sh [--output DIR] | --list TARGET" >&2 && exit 2 ;;
esac

version=$(voice_describe)
commit=$(git -C "$root" rev-parse HEAD)
epoch=$(git -C "$root" log -1 --format=%ct HEAD)
mkdir -p "$output"
output=$(cd "$output" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

voice_install_packages "${voice_build_packages[@]}"
sherpa_onnx_dir=$("$root/scripts/fetch-sherpa-onnx.sh" x64)
ffmpeg9=$("$root/scripts/fetch-ffmpeg.sh" --pinned 9 x86-64)

# Compiled afresh, without the compiler cache: the cache hands the compiler source paths relative
# to the build folder, which end up in the debug information and so in the build IDs; a release
# must not depend on whether its objects came from the cache. (The release trees compile the
# deliverables only, a few seconds' work.)
export CCACHE_DISABLE=1
# The regular build's options, without tests or benchmarks.
release_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOICE_SANITIZE=OFF
  -DVOICE_BUILD_TESTS=OFF -DVOICE_BUILD_BENCH=OFF)
decoders=(--target remote_nanosic --target remote_r22 --target remote_cmcc)
debian_tree="$root/build-release-x86_64"
ffmpeg9_tree="$root/build-release-x86_64-ffmpeg9"
voice_configure "$debian_tree" "" "${release_args[@]}" -DSHERPA_ONNX_DIR="$sherpa_onnx_dir"
voice_build "$debian_tree" "${decoders[@]}" --target asr_worker --target matcha_worker
voice_configure "$ffmpeg9_tree" "$ffmpeg9" "${release_args[@]}" -DVOICE_DECODERS_ONLY=ON
voice_build "$ffmpeg9_tree" "${decoders[@]}"

name="voice-native-$version-x86_64"
stage="$work/$name"
debug_stage="$work/debug/$name"
cmake --install "$debian_tree" --prefix "$stage" >/dev/null
mv "$stage/lib/pkgconfig" "$stage/lib/pkgconfig-ffmpeg5.1"
cmake --install "$ffmpeg9_tree" --prefix "$stage" >/dev/null
cp "$root/LICENSE" "$root/NOTICE" "$stage/"

# Stripped files, their debug information under the build ID.
mkdir -p "$debug_stage"
for file in "$stage"/bin/* "$stage"/lib/libremote_*.so; do
  build_id=$(readelf -n "$file" | sed -n 's/^ *Build ID: //p')
  if [ -z "$build_id" ]; then
    voice_say "${file#"$stage"/} has no build ID"
    exit 1
  fi
  debug_file="$debug_stage/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug"
  mkdir -p "${debug_file%/*}"
  objcopy --only-keep-debug "$file" "$debug_file"
  strip --strip-unneeded "$file"
done

# What each file was built from.
native=$(dpkg --print-architecture)
debian_ffmpeg=$(dpkg-query -W -f='${Version}' "libavcodec-dev:$native")
debian_deb_sum() { # debian_deb_sum PACKAGE: the SHA-256 of the installed version's .deb
  apt-cache show "$1:$native=$(dpkg-query -W -f='${Version}' "$1:$native")" 2>/dev/null |
    sed -n 's/^SHA256: //p' | head -n 1
}
ffmpeg9_version=$(sed -n 's/^version //p' "$ffmpeg9/build-info.txt")
ffmpeg9_sum=$(awk '$1 == 9 && $2 == "x86-64" { print $5 }' "$root/scripts/ffmpeg-releases.txt")
sherpa_onnx=$(voice_sherpa_onnx_version pinned)
sherpa_tarball="$(voice_cache_dir)/sherpa-onnx/tarballs/sherpa-onnx-linux-x64-$sherpa_onnx.tgz"
{
  echo "name voice-native"
  echo "version $version"
  echo "commit $commit"
  echo "commit-time $(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)"
  echo "target x86_64-linux-gnu"
  echo "compiler $(c++ --version | head -n 1)"
  echo "cmake $(cmake --version | sed -n 's/^cmake version //p')"
  echo "build-type RelWithDebInfo, hardened (cmake/voice.cmake), stripped"
  for library in remote_nanosic remote_r22 remote_cmcc; do
    for file in "$stage"/lib/lib"$library"-*.so; do
      file=${file##*/}
      case "$file" in
        *avutil57.so | *avcodec59.so)
          echo "library lib/$file ffmpeg $debian_ffmpeg (Debian 12 libavcodec-dev and libavutil-dev;" \
            "libavcodec-dev .deb sha256 $(debian_deb_sum libavcodec-dev)," \
            "libavutil-dev .deb sha256 $(debian_deb_sum libavutil-dev))"
          ;;
        *)
          echo "library lib/$file ffmpeg $ffmpeg9_version (ffmpeg_$ffmpeg9_version.orig.tar.xz sha256 $ffmpeg9_sum)"
          ;;
      esac
    done
  done
  echo "sherpa-onnx $sherpa_onnx (npm sherpa-onnx-linux-x64@$sherpa_onnx, tarball sha1" \
    "$(voice_sherpa_onnx_version npm_sha1_x64) sha256 $(sha256sum "$sherpa_tarball" | cut -d ' ' -f 1))"
} >"$stage/BUILDINFO"

# The archive holds exactly the declared files.
if ! diff <(release_files x86_64 | LC_ALL=C sort) \
  <(cd "$stage" && find . -type f -printf '%P\n' | LC_ALL=C sort) >"$work/list.diff"; then
  voice_say "$name does not hold the declared files (< declared, > made):"
  cat "$work/list.diff" >&2
  exit 1
fi

# Deterministic archives: sorted names, owner 0, the commit's time, no gzip name or time.
make_archive() { # make_archive FOLDER_PARENT NAME ARCHIVE
  find "$1/$2" -exec touch -h -d "@$epoch" {} +
  tar -C "$1" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
    --mode='u+rwX,go+rX,go-w' --format=gnu -cf - "$2" | gzip -9 -n >"$3"
}
make_archive "$work" "$name" "$output/$name.tar.gz"
make_archive "$work/debug" "$name" "$output/$name-debug.tar.gz"
(cd "$output" && sha256sum "$name.tar.gz" "$name-debug.tar.gz" >SHA256SUMS)
for archive in "$name.tar.gz" "$name-debug.tar.gz"; do
  voice_say "$output/$archive: $(stat -c %s "$output/$archive") bytes," \
    "$(tar -tzf "$output/$archive" | grep -vc '/$') files"
done
