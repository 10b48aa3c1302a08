#!/usr/bin/env bash
# Provides a minimal FFmpeg of one release major for one target, built from
# Debian's source package and kept in the cache folder:
#
#   scripts/fetch-ffmpeg.sh [--refresh | --pinned] MAJOR x86-64|armhf
#   scripts/fetch-ffmpeg.sh --orig-sum DEBIAN_VERSION
#
# Prints the install prefix (lib/, include/, lib/pkgconfig/) on standard output;
# point a build at it with -DCMAKE_PREFIX_PATH=<prefix>. The build holds shared
# libavutil and libavcodec with the "sbc" and "siren" decoders, assembly on.
#
# A build of that major, target and configure line already in the cache is
# used as it is, without the network; --refresh first looks for a newer
# release of the major. Otherwise the script refreshes its own source lists
# (deb-src lines for sid, trixie and experimental; the system's apt
# configuration stays untouched), takes the newest upstream release of the
# major that they offer, downloads its orig tarball with the checksum the lists
# give, checks the library majors in its headers, builds and installs it.
#
# --pinned takes the release that scripts/ffmpeg-releases.txt pins for the
# major and target (what the release archives are built against): its build in
# the cache when the cached orig tarball matches the pinned checksum, otherwise
# the pinned upstream release from the lists (the pinned Debian revision, or any
# other of the same upstream release), whose orig tarball must match the pinned
# checksum. It never falls back to another release: anything else ends with
# status 1.
#
# --orig-sum prints the SHA-256 of the orig tarball behind one Debian version of
# the ffmpeg source package, as the source lists give it (they include this
# system's own release and its security updates, so Debian 12's 5.1 is found).
#
# Exit status: 0 the prefix is printed; 1 failure (network, checksum, build);
# 2 bad command line; 3 no reachable suite offers the major and the cache holds
# no build of it, so whatever needs it is skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
voice_script=fetch-ffmpeg.sh
# shellcheck source=scripts/common.sh
. "$root/scripts/common.sh"

usage() {
  echo "usage: fetch-ffmpeg.sh [--refresh | --pinned] MAJOR x86-64|armhf | --orig-sum DEBIAN_VERSION" >&2
  exit 2
}
refresh=0
pinned=0
orig_sum_of=""
case "${1:-}" in
  --refresh) refresh=1 && shift ;;
  --pinned) pinned=1 && shift ;;
  --orig-sum) [ $# -eq 2 ] || usage; orig_sum_of=$2 && set -- 0 x86-64 ;;
esac
major=${1:-}
target=${2:-}
if ! [[ $major =~ ^[0-9]+$ ]] || [ $# -ne 2 ]; then
  usage
fi

# shellcheck disable=SC2054 # --enable-decoder takes its decoders separated by commas
configure_line=(
  --disable-everything --disable-autodetect --enable-decoder=sbc,siren
  --disable-programs --disable-doc --disable-network --disable-avformat
  --disable-avdevice --disable-avfilter --disable-swscale --disable-swresample
  --enable-shared --disable-static
)
case "$target" in
  x86-64) ;;
  armhf)
    configure_line+=(
      --enable-cross-compile --cross-prefix=arm-linux-gnueabihf- --arch=arm --cpu=armv8-a
      --target-os=linux --enable-neon "--extra-cflags=-mfpu=neon-fp-armv8 -mfloat-abi=hard"
    )
    ;;
  *)
    echo "fetch-ffmpeg.sh: the target must be x86-64 or armhf" >&2
    exit 2
    ;;
esac
key=$(printf '%s\n' "${configure_line[@]}" | sha256sum | cut -c1-12)

cache="$(voice_cache_dir)/ffmpeg"
mkdir -p "$cache/downloads"
# One fetch at a time per cache: two test runs must not build into one prefix.
exec 9>"$cache/.lock"
flock 9

# Builds are named <upstream version>-<target>-<configure key>; build-info.txt
# is written last, so a folder without it is an interrupted build.
newest_cached_build() {
  local dir found=""
  for dir in "$cache/$major".*"-$target-$key"; do
    [ -f "$dir/build-info.txt" ] && found+="$dir"$'\n'
  done
  printf '%s' "$found" | sort -V | tail -n 1
}

use_build() {
  voice_say "FFmpeg $(sed -n 's/^version //p' "$1/build-info.txt") for $target ($2): $1"
  printf '%s\n' "$1"
  exit 0
}

if [ "$pinned" = 1 ]; then
  read -r pin_upstream pin_version pin_sum < <(awk -v major="$major" -v target="$target" '
    $1 == major && $2 == target { print $3, $4, $5 }' "$root/scripts/ffmpeg-releases.txt") || true
  if [ -z "${pin_sum:-}" ]; then
    voice_say "scripts/ffmpeg-releases.txt pins no FFmpeg $major for $target"
    exit 1
  fi
  pinned_build="$cache/$pin_upstream-$target-$key"
  for pinned_tarball in "$cache/downloads/ffmpeg_$pin_upstream.orig.tar."*; do
    if [ -f "$pinned_build/build-info.txt" ] && [[ $pinned_tarball != *.partial ]] &&
      echo "$pin_sum  $pinned_tarball" | sha256sum -c --status; then
      use_build "$pinned_build" "pinned, cached"
    fi
  done
  cached=""
elif [ -z "$orig_sum_of" ]; then
  cached=$(newest_cached_build)
  if [ "$refresh" = 0 ] && [ -n "$cached" ]; then
    use_build "$cached" "cached"
  fi
fi

if [ -z "$orig_sum_of" ]; then
  mapfile -t packages < <(voice_ffmpeg_source_packages "$target")
  voice_install_packages "${packages[@]}"
fi

# The lists come from the mirror that the system's own sources use for its
# release, with the suites that carry newer FFmpeg.
apt_dir="$cache/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/cache"
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
# shellcheck disable=SC2016 # $(REPO_URI) and $(RELEASE) are apt's fields, not the shell's
mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2>/dev/null |
  awk -v release="$codename" '$2 == release { print $1; exit }')
if [ -z "$mirror" ]; then
  voice_say "no Debian mirror for $codename in the system's apt sources"
  exit 1
fi
# With the system's own release and its security updates, whose versions --orig-sum looks up.
# shellcheck disable=SC2016 # as above
security=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2>/dev/null |
  awk -v release="$codename-security" '$2 == release { print $1; exit }')
{
  for suite in sid trixie experimental "$codename"; do
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main"
  done
  if [ -n "$security" ]; then
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $security $codename-security main"
  fi
} >"$apt_dir/sources.list"
apt_options=(
  -o Dir::Etc::sourcelist="$apt_dir/sources.list" -o Dir::Etc::sourceparts=-
  -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
  -o Dir::Cache::Archives="$apt_dir/archives" -o APT::Sandbox::User="$(id -un)"
)
if ! voice_timed "refreshing the source lists" apt-get -q "${apt_options[@]}" update >/dev/null; then
  voice_say "cannot refresh the source lists"
  exit 1
fi

# The orig tarball of a Debian version (7:9.0.2-4: epoch, upstream release, revision), as the
# lists name it; apt-get prints 'URI' FILE SIZE SHA256:SUM. Sets uri, file and sum.
find_orig_tarball() {
  local upstream=${1#*:}
  upstream=${upstream%-*}
  read -r uri file sum < <(
    cd "$apt_dir" && apt-get "${apt_options[@]}" source --print-uris "ffmpeg=$1" 2>/dev/null |
      awk -v orig="ffmpeg_$upstream.orig.tar." '
        index($2, orig) == 1 && $2 !~ /\.asc$/ { gsub(/'\''/, "", $1); print $1, $2, $4; exit }'
  ) || true
  if [ -z "${sum:-}" ] || [[ $sum != SHA256:* ]]; then
    voice_say "the lists name no orig tarball with a SHA-256 sum for ffmpeg $1"
    exit 1
  fi
}
if [ -n "$orig_sum_of" ]; then
  find_orig_tarball "$orig_sum_of"
  printf '%s\n' "${sum#SHA256:}"
  exit 0
fi

version=$(apt-cache "${apt_options[@]}" showsrc ffmpeg 2>/dev/null |
  sed -n 's/^Version: //p' | awk -v major="$major" '
    { upstream = $0; sub(/^[0-9]+:/, "", upstream); sub(/-[^-]*$/, "", upstream) }
    index(upstream, major ".") == 1 { print }' |
  sort -u | {
    newest=""
    while read -r v; do
      if [ -z "$newest" ] || dpkg --compare-versions "$v" gt "$newest"; then newest=$v; fi
    done
    printf '%s\n' "$newest"
  })
if [ "$pinned" = 1 ]; then
  # Only the orig tarball is built, so any Debian revision of the pinned upstream release serves
  # (its tarball's checksum is held to the pin below); the pinned revision when it is offered.
  offered=$(apt-cache "${apt_options[@]}" showsrc ffmpeg 2>/dev/null | sed -n 's/^Version: //p' |
    awk -v upstream="$pin_upstream" '{ v = $0; sub(/^[0-9]+:/, "", v); sub(/-[^-]*$/, "", v) }
      v == upstream' | sort -u -V)
  if grep -qx -- "$pin_version" <<<"$offered"; then
    version=$pin_version
  elif [ -n "$offered" ]; then
    version=$(tail -n 1 <<<"$offered")
    voice_say "the lists no longer offer ffmpeg $pin_version; taking $version, the same upstream release"
  else
    voice_say "no reachable suite offers ffmpeg $pin_upstream any more: move the pin"
    exit 1
  fi
elif [ -z "$version" ]; then
  if [ -n "$cached" ]; then
    voice_say "no reachable suite offers FFmpeg $major any more; using the cached build"
    use_build "$cached" "cached"
  fi
  voice_say "no reachable suite offers FFmpeg $major any more, and the cache holds none: skipped"
  exit 3
fi
upstream=${version#*:}
upstream=${upstream%-*}
prefix="$cache/$upstream-$target-$key"
if [ "$pinned" = 0 ] && [ -f "$prefix/build-info.txt" ]; then
  use_build "$prefix" "cached"
fi

# The orig tarball alone is built; its name and checksum come from the lists.
find_orig_tarball "$version"
if [ "$pinned" = 1 ] && [ "$sum" != "SHA256:$pin_sum" ]; then
  voice_say "ffmpeg $version: the lists give $sum for the orig tarball, the pin SHA256:$pin_sum"
  exit 1
fi
tarball="$cache/downloads/$file"
if [ -f "$tarball" ] && ! echo "${sum#SHA256:}  $tarball" | sha256sum -c --status; then
  voice_say "$file in the cache does not match its checksum; fetching it again"
  rm -f "$tarball"
fi
if [ ! -f "$tarball" ]; then
  if ! voice_timed "downloading $file" \
    /usr/lib/apt/apt-helper -o APT::Sandbox::User="$(id -un)" download-file "$uri" "$tarball.partial" "$sum" >/dev/null; then
    rm -f "$tarball.partial"
    voice_say "cannot download $file, or it does not match its checksum"
    exit 1
  fi
  mv "$tarball.partial" "$tarball"
fi

work=$(mktemp -d "$cache/build.XXXXXX")
trap 'rm -rf "$work"' EXIT
tar -xf "$tarball" -C "$work"
source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)

# libavcodec's major moved from version.h to version_major.h in FFmpeg 6.
library_major() {
  local library=$1 macro=$2 header
  for header in "$source_dir/$library/version_major.h" "$source_dir/$library/version.h"; do
    [ -f "$header" ] || continue
    sed -n "s/^#define $macro *\\([0-9][0-9]*\\).*/\\1/p" "$header"
  done | head -n 1
}
avcodec_major=$(library_major libavcodec LIBAVCODEC_VERSION_MAJOR)
avutil_major=$(library_major libavutil LIBAVUTIL_VERSION_MAJOR)
if [ -z "$avcodec_major" ] || [ -z "$avutil_major" ]; then
  voice_say "ffmpeg $upstream: no library majors in its headers"
  exit 1
fi
voice_say "ffmpeg $upstream: libavcodec $avcodec_major, libavutil $avutil_major"

rm -rf "$prefix.partial"
log="$cache/$upstream-$target-$key.log"
# shellcheck disable=SC2317 # run through voice_timed below
build_ffmpeg() {
  (
    cd "$source_dir" &&
      ./configure --prefix="$prefix" "${configure_line[@]}" &&
      make -j"$(voice_jobs)" &&
      make install DESTDIR="$prefix.partial.root"
  ) >"$log" 2>&1
}
if ! voice_timed "building FFmpeg $upstream for $target (log: $log)" build_ffmpeg; then
  tail -n 30 "$log" >&2
  rm -rf "$prefix.partial.root"
  exit 1
fi
# The prefix is written into the pkg-config files, so the install is staged
# under DESTDIR and moved into place whole.
rm -rf "$prefix"
mv "$prefix.partial.root$prefix" "$prefix"
rm -rf "$prefix.partial.root"
{
  echo "version $upstream"
  echo "debian-version $version"
  echo "target $target"
  echo "libavcodec $avcodec_major"
  echo "libavutil $avutil_major"
  echo "configure ${configure_line[*]}"
  echo "orig-sha256 ${sum#SHA256:}"
} >"$prefix/build-info.txt"
use_build "$prefix" "built"
