# shellcheck shell=bash
# The package lists below are read by the scripts that source this file:
# shellcheck disable=SC2034
# Sourced by the set-up and test scripts: the cache folder, package installs,
# build trees and progress lines. Progress goes to standard error, so that a
# script's standard output stays free for what it reports (fetch-ffmpeg.sh
# prints a path there). A script sets root to the source folder before
# sourcing this.

# Everything that outlives a checkout (sherpa-onnx binaries, FFmpeg builds and
# their source tarballs, the compiler cache) lives in one folder outside it.
# VOICE_CACHE_DIR names it; a fresh folder there measures a cold run.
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

# voice_sherpa_onnx_version KEY: a value of the sherpa-onnx versions file
# (pinned, oldest_confirmed, newest_confirmed, npm_sha1_<arch>); fails when the
# file has no such key.
voice_sherpa_onnx_version() {
  local value
  value=$(sed -n "s/^$1=//p" "${root:?}/workers/sherpa_onnx_versions.txt")
  [ -n "$value" ] || { voice_say "no $1 in workers/sherpa_onnx_versions.txt"; return 1; }
  printf '%s\n' "$value"
}

# The project's version, stated once in CMakeLists.txt (project(... VERSION x.y.z)).
voice_version() {
  local version
  version=$(sed -n 's/^project([a-z_]* VERSION \([0-9][0-9.]*\) .*/\1/p' "${root:?}/CMakeLists.txt")
  [ -n "$version" ] || { voice_say "no project(... VERSION x.y.z) in CMakeLists.txt"; return 1; }
  printf '%s\n' "$version"
}

# The name of what is checked out: the version itself on its release's tag
# (v<version>); between releases what `git describe` makes of the newest
# release tag (1.0.0-12-g0123456789ab: 12 commits after v1.0.0), or, before the
# first tag, the version with the commit (1.0.0-g0123456789ab); "-dirty" when
# tracked files differ from the commit. Outside a git checkout, the version.
voice_describe() {
  local version described
  version=$(voice_version) || return 1
  if ! git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    printf '%s\n' "$version"
    return 0
  fi
  if described=$(git -C "$root" describe --tags --match 'v[0-9]*' --abbrev=12 --dirty 2>/dev/null); then
    printf '%s\n' "${described#v}"
  else
    described="$version-g$(git -C "$root" rev-parse --short=12 HEAD)"
    git -C "$root" diff --quiet HEAD -- 2>/dev/null || described+=-dirty
    printf '%s\n' "$described"
  fi
}

# check DESCRIPTION COMMAND...: one check of a script that counts them (test-kit.sh,
# test-release.sh): runs the command with its output in $work/check.log, adds one to
# `checks`, and on failure adds one to `failures` and shows that output.
check() {
  local description=$1
  shift
  checks=$((checks + 1))
  if "$@" >"${work:?}/check.log" 2>&1; then
    voice_say "ok: $description"
  else
    failures=$((failures + 1))
    voice_say "FAILED: $description"
    sed 's/^/    /' "$work/check.log" >&2
  fi
}

# Parallel jobs for builds and test runs: one per core.
voice_jobs() {
  nproc
}

# --- Debian packages ---

# What each part of the project installs, listed once: the scripts install
# their own lists, and the test command installs the lists of its later stages
# in the background while the first ones compile.
voice_build_packages=(
  build-essential cmake ninja-build pkg-config clang-format binutils ccache
  libavcodec-dev libavutil-dev libswresample-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsbc-dev nlohmann-json3-dev
  python3 python3-onnx python3-numpy
)
# npm often comes with a Node.js from elsewhere; Debian's is needed only when
# there is none.
command -v npm >/dev/null || voice_build_packages+=(npm)

# Multiarch packages of one name must have the same version on every
# architecture, so installing an armhf library may upgrade its amd64 twin (e.g.
# libc6) to the version the archive has now. apt does that by itself; it fails
# only when an amd64 package is held at a version the archive no longer has.
# The armhf and arm64 architectures must be in dpkg first (voice_add_arm_architectures).
voice_arm_packages=(
  g++-arm-linux-gnueabihf g++-aarch64-linux-gnu qemu-user
  libavcodec-dev:armhf libavutil-dev:armhf libsbc-dev:armhf
  libgtest-dev:armhf libgmock-dev:armhf
  libc6:armhf libstdc++6:armhf libc6:arm64 libstdc++6:arm64
  libavcodec-dev:arm64 libavutil-dev:arm64 libswresample-dev:arm64 libsbc-dev:arm64
  libgtest-dev:arm64 libgmock-dev:arm64
  # Headers only, for the AArch64 build's test helpers (support/); the same for every architecture.
  nlohmann-json3-dev
)
# Reading a sherpa-onnx release's record layouts from its files (tools/sherpa_onnx_layout/).
voice_layout_packages=(build-essential binutils binutils-aarch64-linux-gnu python3)
# The spoken-digit utterances (no PyTorch), then what training adds.
voice_speech_packages=(espeak-ng espeak-ng-data flite sox rubberband-cli python3-numpy)
voice_training_packages=(python3-torch python3-torchaudio python3-onnx)
# The voice (models/voice): its teacher (festival's us-slt-hts), the CMU dictionary its lexicon
# comes from and the judge that measures it (pocketsphinx with its US English model).
voice_voice_packages=(festival festvox-us-slt-hts pocketsphinx pocketsphinx-en-us sox python3-numpy)
# What the speech tools' own tests need beyond the speech packages.
voice_speech_test_packages=(python3-pytest)
# What the tests reach (scripts/coverage.sh): GCC's coverage comes with the build packages.
voice_coverage_packages=(gcovr)
voice_fuzz_packages=(
  clang-14 libclang-rt-14-dev cmake ninja-build pkg-config
  libavcodec-dev libavutil-dev libsbc-dev
)

# voice_ffmpeg_source_packages TARGET: what building FFmpeg from source for
# x86-64 or armhf needs (fetch-ffmpeg.sh), one package a line.
voice_ffmpeg_source_packages() {
  case "$1" in
    x86-64) printf '%s\n' build-essential nasm make xz-utils ;;
    armhf) printf '%s\n' gcc-arm-linux-gnueabihf libc6-dev-armhf-cross make xz-utils ;;
  esac
}

voice_sudo() {
  if [ "$(id -u)" -ne 0 ]; then sudo "$@"; else "$@"; fi
}

voice_missing_packages() {
  local native line p
  local -A installed=()
  native=$(dpkg --print-architecture)
  # One query for all: a package name without an architecture is the native
  # one's or an architecture-independent one. A package whose trigger waits
  # (ccache's, while another installation adds compilers) is configured and in
  # use; asking for it again would only wait for that installation's lock.
  while read -r line; do
    installed[$line]=1
  done < <(dpkg-query -W -f='${Package}:${Architecture} ${Status}\n' "$@" 2>/dev/null |
    sed -n -E 's/ install ok (installed|triggers-pending|triggers-awaited)$//p')
  for p in "$@"; do
    case "$p" in
      *:*) [ -n "${installed[$p]:-}" ] || printf '%s\n' "$p" ;;
      *) [ -n "${installed[$p:$native]:-}${installed[$p:all]:-}" ] || printf '%s\n' "$p" ;;
    esac
  done
}

# The package lists, refreshed once per run of a command and its children.
voice_apt_update() {
  if [ -z "${VOICE_APT_UPDATED:-}" ]; then
    voice_sudo apt-get -o DPkg::Lock::Timeout=1800 update -q >/dev/null
    export VOICE_APT_UPDATED=1
  fi
}

# Another installation (the test command's own in the background, or another
# user's) may hold the package system's lock; apt waits for it instead of
# failing.
voice_apt_install() {
  voice_apt_update
  DEBIAN_FRONTEND=noninteractive voice_sudo apt-get -o DPkg::Lock::Timeout=1800 install -y -q \
    --no-install-recommends "$@" >/dev/null
}

# voice_install_packages PACKAGE...: installs those of Debian's packages that
# are missing; does nothing, and needs no network, when none is.
voice_install_packages() {
  local missing
  mapfile -t missing < <(voice_missing_packages "$@")
  [ ${#missing[@]} = 0 ] && return 0
  voice_timed "installing ${missing[*]}" voice_apt_install "${missing[@]}"
}

# The foreign architectures of the ARM targets, in dpkg. A newly added
# architecture's packages are all missing, so the next install refreshes the
# package lists.
voice_add_arm_architectures() {
  local arch
  for arch in armhf arm64; do
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      voice_sudo dpkg --add-architecture "$arch"
      unset VOICE_APT_UPDATED
    fi
  done
}

# --- build trees ---

# CMake's compiler launcher for every tree: Debian's ccache, with its cache in
# the cache folder. Paths under the source folder are hashed relative to it and
# the build folder is left out of the hash, so that a new clone elsewhere finds
# what an earlier one compiled. Written into the tree's configuration, so that
# a later `cmake --build` by hand uses the same cache.
voice_compiler_launcher() {
  voice_install_packages ccache
  printf '%s\n' "env;CCACHE_DIR=$(voice_cache_dir)/ccache;CCACHE_BASEDIR=${root:?};CCACHE_NOHASHDIR=true;ccache"
}

# The build type of the trees that exist to run tests (the sanitizers', the
# other FFmpeg release's, the ARM ones): optimised as the regular build, with
# line tables for debug information. They give the file and line of every frame
# of a sanitizer's report, and compile about a third faster than full debug
# information (a test source of build-sanitize/: 14 s against 21 s); the level
# of debug information does not change the generated code.
voice_test_tree_type=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

# voice_configure BUILD_DIR FFMPEG_PREFIX CMAKE_ARGUMENT...: configures a build
# tree against the FFmpeg installed under FFMPEG_PREFIX (empty: the system's).
# pkg-config results stay in CMake's cache and the libraries' file names carry
# the majors, so a tree that was configured against another FFmpeg is removed
# and starts afresh.
voice_configure() {
  local build_dir=$1 ffmpeg_prefix=$2 launcher
  shift 2
  local cache_file="$build_dir/CMakeCache.txt"
  if [ -f "$cache_file" ] &&
    [ "$(sed -n 's/^CMAKE_PREFIX_PATH:[A-Z]*=//p' "$cache_file")" != "$ffmpeg_prefix" ]; then
    voice_say "$build_dir was configured against another FFmpeg; starting it afresh"
    rm -rf "$build_dir"
  fi
  launcher=$(voice_compiler_launcher)
  cmake -S "${root:?}" -B "$build_dir" -DCMAKE_PREFIX_PATH="$ffmpeg_prefix" \
    -DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" \
    "$@" >/dev/null
}

# voice_build BUILD_DIR [CMAKE_BUILD_ARGUMENT...]: builds quietly into
# build.log in the build tree, with progress lines around it; on failure the
# log's end is shown.
voice_build_logged() {
  local build_dir=$1
  shift
  cmake --build "$build_dir" -j "$(voice_jobs)" "$@" >"$build_dir/build.log" 2>&1
}

voice_build() {
  local status=0
  mkdir -p "$1"
  voice_timed "building $1" voice_build_logged "$@" || status=$?
  [ "$status" = 0 ] || tail -n 40 "$1/build.log" >&2
  return "$status"
}

# voice_regular_build TARGET...: the regular tree build/ (set up by setup.sh
# when missing: packages, sherpa-onnx, configuration) with those targets built.
voice_regular_build() {
  local targets=() target
  for target in "$@"; do targets+=(--target "$target"); done
  "${root:?}/scripts/setup.sh" "${targets[@]}"
}

# voice_built_library BUILD_DIR NAME: the file of decoder library NAME
# (remote_nanosic, remote_r22, remote_cmcc) built in a tree, whatever FFmpeg
# major its name carries; empty when there is none.
voice_built_library() {
  find "$1/decoders" -maxdepth 2 -name "lib$2-*.so" | head -n 1
}

# voice_nanosic_trace BUILD_DIR OUTPUT [EMULATOR...]: what remote_nanosic of a
# tree does with the fixed stream of 3,000 frames (seed 2026), every stage and
# every PCM sample (tools/nanosic_trace), through the emulator when one is
# given. Two traces are compared with `nanosic_trace compare`.
voice_nanosic_trace() {
  local build_dir=$1 output=$2
  shift 2
  "$@" "$build_dir/tools/nanosic_trace/nanosic_trace" write \
    "$(voice_built_library "$build_dir" remote_nanosic)" 3000 2026 "$output"
}
