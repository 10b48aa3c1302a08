# Sourced by the set-up and test scripts: the cache folder, package installs and
# progress lines. Progress goes to standard error, so that a script's standard
# output stays free for what it reports (fetch-ffmpeg.sh prints a path there).

# Everything that outlives a checkout (sherpa-onnx binaries, FFmpeg builds and
# their source tarballs) lives in one folder outside it. VOICE_CACHE_DIR names
# it; a fresh folder there measures a cold run.
voice_cache_dir() {
  printf '%s\n' "${VOICE_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/voice-native}"
}

voice_say() {
  printf '%s: %s\n' "${voice_script:-${0##*/}}" "$*" >&2
}

# voice_timed LABEL COMMAND...: runs the command between two progress lines,
# the second one with the time it took.
voice_timed() {
  local label=$1 started=$SECONDS status=0
  shift
  voice_say "$label ..."
  "$@" || status=$?
  if [ "$status" = 0 ]; then
    voice_say "$label: done in $((SECONDS - started)) s"
  else
    voice_say "$label: failed (status $status) after $((SECONDS - started)) s"
  fi
  return "$status"
}

voice_sudo() {
  if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi
}

voice_missing_packages() {
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
      printf '%s\n' "$p"
    fi
  done
}

voice_apt_install() {
  voice_sudo apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive voice_sudo apt-get install -y -q --no-install-recommends "$@" >/dev/null
}

# voice_install_packages PACKAGE...: installs those of Debian's packages that
# are missing; does nothing, and needs no network, when none is.
voice_install_packages() {
  local missing
  missing=$(voice_missing_packages "$@")
  [ -z "$missing" ] && return 0
  # shellcheck disable=SC2086
  voice_timed "installing $(echo $missing)" voice_apt_install $missing
}

# voice_configure BUILD_DIR FFMPEG_PREFIX CMAKE_ARGUMENT...: configures a build
# tree against the FFmpeg installed under FFMPEG_PREFIX (empty: the system's).
# pkg-config results stay in CMake's cache and the libraries' file names carry
# the majors, so a tree that was configured against another FFmpeg is removed
# and starts afresh. Run from a script that sets root to the source folder.
voice_configure() {
  local build_dir=$1 ffmpeg_prefix=$2
  shift 2
  local cache_file="$build_dir/CMakeCache.txt"
  if [ -f "$cache_file" ] &&
    [ "$(sed -n 's/^CMAKE_PREFIX_PATH:[A-Z]*=//p' "$cache_file")" != "$ffmpeg_prefix" ]; then
    voice_say "$build_dir was configured against another FFmpeg; starting it afresh"
    rm -rf "$build_dir"
  fi
  cmake -S "$root" -B "$build_dir" -DCMAKE_PREFIX_PATH="$ffmpeg_prefix" "$@" >/dev/null
}

# voice_build BUILD_DIR [CMAKE_BUILD_ARGUMENT...]: builds quietly into
# build.log in the build tree, with progress lines around it; on failure the
# log's end is shown.
voice_build_logged() {
  cmake --build "$@" >"$1/build.log" 2>&1
}

voice_build() {
  local status=0
  mkdir -p "$1"
  voice_timed "building $1" voice_build_logged "$@" || status=$?
  [ "$status" = 0 ] || tail -n 40 "$1/build.log" >&2
  return "$status"
}
