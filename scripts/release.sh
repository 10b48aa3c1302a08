#!/usr/bin/env bash
# Makes the release archives of the checked-out commit:
#
#   scripts/release.sh [--output DIR] [--target TARGET]...   the archives, into DIR (default
#                                                           release/); every target unless named
#   scripts/release.sh --list TARGET                         the files an archive of TARGET holds
#
# TARGET is x86_64, x86_64-test-data, armhf or aarch64. Per target it writes
# voice-native-<version>-<target>.tar.gz and the debug files of its ELF files (if it has any) in
# voice-native-<version>-<target>-debug.tar.gz; SHA256SUMS sums every archive made. <version> is what voice_describe (common.sh) names: the version on a release
# tag, otherwise the version with the commit.
#
#   x86_64   asr_worker and matcha_worker; the decoder libraries for FFmpeg 9 (libavcodec 63,
#            libavutil 61) and for Debian 12's FFmpeg 5.1 (libavcodec 59, libavutil 57), each
#            with its pkg-config file of the same name; the public headers with theirs; PROTOCOL.md, packet-loss.md and the C examples'
#            sources; the pinned sherpa-onnx and onnxruntime libraries, unchanged, in
#            lib/voice-native
#   armhf    the decoder libraries for FFmpeg 8 (libavcodec 62, libavutil 60), the public
#            headers, and the pkg-config files of both
#   aarch64  matcha_worker with the pinned arm64 sherpa-onnx and onnxruntime in lib/voice-native
#   x86_64-test-data  the tiny models in share/voice-native/tiny-models, for trying the kit
#            out, to unpack over the x86_64 archive (remote_packets, which makes packet files,
#            stays a build tree's tool: it holds the tree's library folders)
#
# Every archive holds LICENSE, NOTICE and BUILDINFO: the version and commit, the compiler, the
# FFmpeg release behind each library with its orig tarball's checksum, the sherpa-onnx release
# with its tarballs' checksums. The FFmpeg releases are the ones scripts/ffmpeg-releases.txt
# pins (fetch-ffmpeg.sh --pinned, which never takes another), apart from Debian 12's own.
#
# The files are built in trees of their own (build-release-<target>/, and
# build-release-x86_64-ffmpeg9/) with the regular build's options, stripped, their debug
# information kept in the debug archive under lib/debug/.build-id/, where a debugger finds it by
# the build ID. The archives are deterministic: names sorted, owner and group 0, every time stamp
# the commit's, gzip without a name or time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
voice_script=release.sh
# shellcheck source=scripts/common.sh
. "$root/scripts/common.sh"

release_targets=(x86_64 x86_64-test-data armhf aarch64)

# The files of an archive, declared once: the release stage holds each unpacked archive to this
# list. Debug archives hold one .debug file per ELF file of ours.
release_files() {
  local decoder_files=(include/remote_cmcc.h include/remote_nanosic.h include/remote_r22.h
    lib/pkgconfig/remote_cmcc.pc lib/pkgconfig/remote_nanosic.pc lib/pkgconfig/remote_r22.pc)
  # libremote_<family>-<FFmpeg library><major>.so with its pkg-config file of the same name
  decoder_build() { # decoder_build AVUTIL_MAJOR AVCODEC_MAJOR
    printf '%s\n' "lib/libremote_nanosic-avutil$1.so" "lib/pkgconfig/remote_nanosic-avutil$1.pc" \
      "lib/libremote_r22-avcodec$2.so" "lib/pkgconfig/remote_r22-avcodec$2.pc" \
      "lib/libremote_cmcc-avcodec$2.so" "lib/pkgconfig/remote_cmcc-avcodec$2.pc"
  }
  local sherpa_onnx_files=(lib/voice-native/libonnxruntime.so lib/voice-native/libsherpa-onnx-c-api.so)
  printf '%s\n' BUILDINFO LICENSE NOTICE
  case "$1" in
    x86_64)
      decoder_build 57 59
      decoder_build 61 63
      printf '%s\n' "${decoder_files[@]}" "${sherpa_onnx_files[@]}" \
        bin/asr_worker bin/matcha_worker \
        share/doc/voice-native/PROTOCOL.md share/doc/voice-native/packet-loss.md \
        share/doc/voice-native/examples/decode_packets.c \
        share/doc/voice-native/examples/host_example.h \
        share/doc/voice-native/examples/recognise_wav.c \
        share/doc/voice-native/examples/speak_text.c
      ;;
    armhf)
      decoder_build 60 62
      printf '%s\n' "${decoder_files[@]}"
      ;;
    aarch64)
      printf '%s\n' "${sherpa_onnx_files[@]}" bin/matcha_worker
      ;;
    x86_64-test-data)
      printf 'share/voice-native/tiny-models/%s\n' fire-red-asr-ctc/model.onnx \
        fire-red-asr-ctc/tokens.txt sense-voice/model.onnx sense-voice/tokens.txt \
        zipformer/decoder.onnx zipformer/encoder.onnx zipformer/joiner.onnx zipformer/tokens.txt
      printf 'share/voice-native/tiny-models/matcha/%s\n' acoustic-22050.onnx acoustic-60s.onnx \
        acoustic-long-pauses.onnx acoustic.onnx digits.fst lexicon.txt tokens.txt \
        vocoder-22050.onnx vocoder-one-extra.onnx vocoder-vocos.onnx vocoder.onnx
      ;;
    *)
      voice_say "no release target $1 (${release_targets[*]})"
      return 2
      ;;
  esac
}

output="$root/release"
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --list)
      release_files "${2:-}" | LC_ALL=C sort
      exit 0
      ;;
    --output) output=$2 && shift 2 ;;
    --target)
      release_files "${2:-}" >/dev/null || exit 2
      targets+=("$2") && shift 2
      ;;
    *) echo "usage: scripts/release.sh [--output DIR] [--target TARGET]... | --list TARGET" >&2 && exit 2 ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=("${release_targets[@]}")

version=$(voice_describe)
commit=$(git -C "$root" rev-parse HEAD)
epoch=$(git -C "$root" log -1 --format=%ct HEAD)
mkdir -p "$output"
output=$(cd "$output" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Compiled afresh, without the compiler cache: the cache hands the compiler source paths relative
# to the build folder, which end up in the debug information and so in the build IDs; a release
# must not depend on whether its objects came from the cache. (The release trees compile the
# deliverables only, a few seconds' work.)
export CCACHE_DISABLE=1
# The regular build's options, without tests or benchmarks.
release_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOICE_SANITIZE=OFF
  -DVOICE_BUILD_TESTS=OFF -DVOICE_BUILD_BENCH=OFF)
decoders=(--target remote_nanosic --target remote_r22 --target remote_cmcc)
toolchains="$root/cmake/toolchains"
native=$(dpkg --print-architecture)

# What BUILDINFO says of a pinned FFmpeg: its release and its orig tarball's checksum.
pinned_ffmpeg_line() { # pinned_ffmpeg_line MAJOR TARGET
  awk -v major="$1" -v target="$2" '$1 == major && $2 == target {
    print "ffmpeg " $3 " (Debian source " $4 ", ffmpeg_" $3 ".orig.tar.xz sha256 " $5 ")" }' \
    "$root/scripts/ffmpeg-releases.txt"
}
# ... and of the pinned sherpa-onnx of one architecture (x64 or arm64).
sherpa_onnx_line() {
  local release tarball
  release=$(voice_sherpa_onnx_version pinned)
  tarball="$(voice_cache_dir)/sherpa-onnx/tarballs/sherpa-onnx-linux-$1-$release.tgz"
  echo "sherpa-onnx $release (npm sherpa-onnx-linux-$1@$release, tarball sha1" \
    "$(voice_sherpa_onnx_version "npm_sha1_$1") sha256 $(sha256sum "$tarball" | cut -d ' ' -f 1))"
}

# The x86-64 tree against Debian 12's FFmpeg, with the workers.
configure_x86_64_tree() {
  triplet=x86_64-linux-gnu
  voice_install_packages "${voice_build_packages[@]}"
  voice_configure "$root/build-release-x86_64" "" "${release_args[@]}" \
    -DSHERPA_ONNX_DIR="$("$root/scripts/fetch-sherpa-onnx.sh" x64)"
}

# Each target's files, installed into STAGE; each sets triplet (the Debian triplet of its tools)
# and prints the BUILDINFO lines of its libraries' sources.
stage_x86_64() { # stage_x86_64 STAGE
  local stage=$1 ffmpeg9 debian_ffmpeg debian_line ffmpeg9_line file
  local debian_tree="$root/build-release-x86_64" ffmpeg9_tree="$root/build-release-x86_64-ffmpeg9"
  configure_x86_64_tree
  ffmpeg9=$("$root/scripts/fetch-ffmpeg.sh" --pinned 9 x86-64)
  voice_build "$debian_tree" "${decoders[@]}" --target asr_worker --target matcha_worker
  voice_configure "$ffmpeg9_tree" "$ffmpeg9" "${release_args[@]}" -DVOICE_DECODERS_ONLY=ON
  voice_build "$ffmpeg9_tree" "${decoders[@]}"
  cmake --install "$debian_tree" --prefix "$stage" >/dev/null
  cmake --install "$ffmpeg9_tree" --prefix "$stage" --component decoders >/dev/null

  debian_ffmpeg=$(dpkg-query -W -f='${Version}' "libavcodec-dev:$native")
  debian_line="ffmpeg $debian_ffmpeg (Debian 12's libavcodec-dev and libavutil-dev; orig tarball"
  debian_line+=" sha256 $("$root/scripts/fetch-ffmpeg.sh" --orig-sum "$debian_ffmpeg"))"
  ffmpeg9_line=$(pinned_ffmpeg_line 9 x86-64)
  for file in "$stage"/lib/libremote_*.so; do
    case "$file" in
      *avutil57.so | *avcodec59.so) echo "library lib/${file##*/} $debian_line" ;;
      *) echo "library lib/${file##*/} $ffmpeg9_line" ;;
    esac
  done
  sherpa_onnx_line x64
}

# The test data come from the x86_64 target's Debian 12 tree.
stage_x86_64_test_data() {
  local stage=$1 tree="$root/build-release-x86_64"
  configure_x86_64_tree
  voice_build "$tree" --target tiny_models --target remote_packets
  cmake --install "$tree" --prefix "$stage" --component test_data >/dev/null
  rm "$stage/bin/remote_packets"
  rmdir "$stage/bin"
  echo "test-data the tiny models of tools/tiny_models"
}

stage_armhf() {
  local stage=$1 ffmpeg8 file line tree="$root/build-release-armhf"
  triplet=arm-linux-gnueabihf
  voice_add_arm_architectures
  voice_install_packages "${voice_arm_packages[@]}"
  ffmpeg8=$("$root/scripts/fetch-ffmpeg.sh" --pinned 8 armhf)
  voice_configure "$tree" "$ffmpeg8" "${release_args[@]}" -DVOICE_DECODERS_ONLY=ON \
    -DCMAKE_TOOLCHAIN_FILE="$toolchains/arm-linux-gnueabihf.cmake"
  voice_build "$tree" "${decoders[@]}"
  cmake --install "$tree" --prefix "$stage" --component decoders >/dev/null
  line=$(pinned_ffmpeg_line 8 armhf)
  for file in "$stage"/lib/libremote_*.so; do echo "library lib/${file##*/} $line"; done
}

stage_aarch64() {
  local stage=$1 sherpa_onnx_dir component tree="$root/build-release-aarch64"
  triplet=aarch64-linux-gnu
  voice_add_arm_architectures
  voice_install_packages "${voice_arm_packages[@]}"
  sherpa_onnx_dir=$("$root/scripts/fetch-sherpa-onnx.sh" arm64)
  # The whole tree configures (the decoders' folders look for FFmpeg); matcha_worker alone is
  # built and installed.
  voice_configure "$tree" "" "${release_args[@]}" -DSHERPA_ONNX_DIR="$sherpa_onnx_dir" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchains/aarch64-linux-gnu.cmake"
  voice_build "$tree" --target matcha_worker
  for component in matcha_worker sherpa_onnx; do
    cmake --install "$tree" --prefix "$stage" --component "$component" >/dev/null
  done
  sherpa_onnx_line arm64
}

# Stripped files, their debug information under the build ID.
split_debug_information() { # split_debug_information STAGE DEBUG_STAGE
  local stage=$1 file build_id debug_file
  for file in "$stage"/bin/* "$stage"/lib/libremote_*.so; do
    [ -e "$file" ] || continue
    build_id=$(readelf -n "$file" | sed -n 's/^ *Build ID: //p')
    if [ -z "$build_id" ]; then
      voice_say "${file#"$stage"/} has no build ID"
      exit 1
    fi
    debug_file="$2/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug"
    mkdir -p "${debug_file%/*}"
    "$triplet-objcopy" --only-keep-debug "$file" "$debug_file"
    "$triplet-strip" --strip-unneeded "$file"
  done
}

# Deterministic archives: sorted names, owner 0, the commit's time, no gzip name or time.
make_archive() { # make_archive FOLDER_PARENT NAME ARCHIVE
  find "$1/$2" -exec touch -h -d "@$epoch" {} +
  tar -C "$1" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
    --mode='u+rwX,go+rX,go-w' --format=gnu -cf - "$2" | gzip -9 -n >"$3"
}

archives=()
for target in "${targets[@]}"; do
  name="voice-native-$version-$target"
  # The test data unpack into the x86_64 archive's folder.
  folder="voice-native-$version-${target%-test-data}"
  stage="$work/$target/$folder"
  debug_stage="$work/$target-debug/$folder"
  mkdir -p "$stage" "$debug_stage"
  triplet=""
  "stage_${target//-/_}" "$stage" >"$work/$target.sources"
  cp "$root/LICENSE" "$root/NOTICE" "$stage/"
  split_debug_information "$stage" "$debug_stage"
  {
    echo "name voice-native"
    echo "version $version"
    echo "commit $commit"
    echo "commit-time $(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)"
    echo "target $triplet"
    echo "compiler $("$triplet-g++" --version | head -n 1)"
    echo "cmake $(cmake --version | sed -n 's/^cmake version //p')"
    echo "build-type RelWithDebInfo, hardened (cmake/voice.cmake), stripped"
    cat "$work/$target.sources"
  } >"$stage/BUILDINFO"

  # The archive holds exactly the declared files.
  if ! diff <(release_files "$target" | LC_ALL=C sort) \
    <(cd "$stage" && find . -type f -printf '%P\n' | LC_ALL=C sort) >"$work/list.diff"; then
    voice_say "$name does not hold the declared files (< declared, > made):"
    cat "$work/list.diff" >&2
    exit 1
  fi
  make_archive "$work/$target" "$folder" "$output/$name.tar.gz"
  archives+=("$name.tar.gz")
  # Test data hold no ELF file, and so no debug archive.
  if [ -n "$(find "$debug_stage" -type f)" ]; then
    make_archive "$work/$target-debug" "$folder" "$output/$name-debug.tar.gz"
    archives+=("$name-debug.tar.gz")
  fi
done

(cd "$output" && sha256sum "${archives[@]}" >SHA256SUMS)
for archive in "${archives[@]}"; do
  voice_say "$output/$archive: $(stat -c %s "$output/$archive") bytes," \
    "$(tar -tzf "$output/$archive" | grep -vc '/$') files"
done
