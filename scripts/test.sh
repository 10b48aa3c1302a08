#!/usr/bin/env bash
# The test command: builds everything and runs every test suite, in named stages.
#
#   scripts/test.sh                  every stage, in the order below
#   scripts/test.sh --stage NAME...  only the named stages (--stage is repeatable)
#   scripts/test.sh --list           names the stages
#
# Each stage sets up what it needs (packages, build trees, the cache folder's
# FFmpeg builds), so that it also runs alone. Every stage runs even when an
# earlier one failed; a stage whose prerequisite failed or was skipped is
# skipped. The run ends with a table of the stages: status, seconds and share
# of the whole. The exit status is 0 only when every stage passed.
#
# When several stages run, the Debian packages of the later stages are
# installed in the background while the earlier ones compile; a stage that
# needs them before they are in waits for the installation.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
voice_script=test.sh
# shellcheck source=scripts/common.sh
. "$root/scripts/common.sh"
jobs=$(voice_jobs)

stages=(shellcheck options build tests kit speech sanitize tsan fuzz ffmpeg9 arm release speed)
declare -A stage_summary=(
  [shellcheck]="shellcheck over every shell script in scripts/ and .ci/"
  [options]="every supported combination of the build options configures (scripts/test-options.sh)"
  [build]="the regular build in build/ (packages, sherpa-onnx, every target)"
  [tests]="every test of the regular build (ctest in build/)"
  [kit]="the kit a host installs from build/ (scripts/test-kit.sh)"
  [release]="the release archives of every target, made and checked unpacked (scripts/test-release.sh)"
  [speech]="the spoken-digit recognizers and the voice: recipe check, held-out suite, speech tools' tests, smoke trainings"
  [sanitize]="AddressSanitizer and UndefinedBehaviorSanitizer build, tests not labelled no_sanitizer"
  [tsan]="ThreadSanitizer on two decoder objects per library fed on two threads"
  [fuzz]="every fuzz target for a fixed number of inputs (scripts/test-fuzz.sh)"
  [ffmpeg9]="the decoder suites against FFmpeg 9 (scripts/test-ffmpeg.sh 9)"
  [arm]="the ARM targets under qemu-user (scripts/test-arm.sh)"
  [speed]="the decoders' instruction counts on 32-bit ARM against their goals (scripts/bench.sh --check)"
)
# A stage that runs another stage's results: skipped when that stage did not pass.
declare -A stage_needs=([tests]=build)

# The shell scripts of scripts/ and .ci/: the *.sh files and those whose first
# line starts a shell.
shell_scripts() {
  local file
  for file in scripts/* .ci/*; do
    [ -f "$file" ] || continue
    case "$file" in
      *.sh) printf '%s\n' "$file" ;;
      *) if head -n 1 "$file" | grep -qE '^#!.*[/ ](ba|da)?sh$'; then printf '%s\n' "$file"; fi ;;
    esac
  done
}

# run_stage NAME: one stage, in a subshell of its own that stops at the first
# failing command.
run_stage() {
  case "$1" in
    shellcheck)
      voice_install_packages shellcheck
      cd "$root"
      mapfile -t scripts < <(shell_scripts)
      # -x follows the scripts that a script sources (named by its source=
      # lines), so that what they define is known.
      shellcheck -x "${scripts[@]}"
      echo "shellcheck: ${#scripts[@]} scripts, no findings"
      ;;
    options)
      "$root/scripts/test-options.sh"
      ;;
    build)
      "$root/scripts/setup.sh"
      ;;
    tests)
      # Run alone, the stage builds the tree itself.
      [ "${status_of[build]:-}" = passed ] || "$root/scripts/setup.sh"
      ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
      ;;
    kit)
      "$root/scripts/test-kit.sh"
      ;;
    release)
      "$root/scripts/test-release.sh"
      ;;
    speech)
      # Spoken digits through every remote family, on the committed
      # recognizers and the held-out voices (made once into the cache folder),
      # and the committed voice speaking through matcha_worker to both;
      # a failure when a committed model's recipe makes something else today;
      # the speech tools' own tests (pytest, with the real asr_worker); then
      # the recipes themselves, at a smoke scale, end to end into the real
      # engine (the only step that needs PyTorch).
      "$root/scripts/speech-model.sh" --check
      heldout=$("$root/scripts/speech-model.sh" --heldout)
      voice_regular_build spoken_digits_tests
      VOICE_SPEECH_HELDOUT_DIR=$heldout ctest --test-dir "$root/build" --output-on-failure \
        -j "$jobs" -L speech_model
      "$root/scripts/speech-model.sh" --test
      "$root/scripts/speech-model.sh" --smoke
      ;;
    sanitize)
      "$root/scripts/setup.sh" --build-dir "$root/build-sanitize" --sanitize
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        ctest --test-dir "$root/build-sanitize" --output-on-failure -j "$jobs" -LE no_sanitizer
      ;;
    tsan)
      voice_install_packages "${voice_build_packages[@]}"
      voice_configure "$root/build-tsan" "" -G Ninja "${voice_test_tree_type[@]}" \
        -DVOICE_DECODERS_ONLY=ON -DVOICE_THREAD_SANITIZER=ON
      voice_build "$root/build-tsan" --target threads_programs
      TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$root/build-tsan" --output-on-failure \
        -L '^threads$'
      ;;
    fuzz)
      "$root/scripts/test-fuzz.sh"
      ;;
    ffmpeg9)
      "$root/scripts/test-ffmpeg.sh" 9
      ;;
    arm)
      "$root/scripts/test-arm.sh"
      ;;
    speed)
      # Counted, so a check and not a timing (docs/performance.md has the goals); 250 packets are
      # one pass over the harness's pool, where the ratios do not depend on where a count ends.
      voice_timed "counted speed on 32-bit ARM" "$root/scripts/bench.sh" --check --packets 250
      ;;
  esac
}

# stage_packages NAME: the Debian packages a stage installs beyond the regular
# build's, one a line.
stage_packages() {
  case "$1" in
    speech)
      printf '%s\n' "${voice_speech_packages[@]}" "${voice_training_packages[@]}" \
        "${voice_speech_test_packages[@]}" "${voice_voice_packages[@]}"
      ;;
    fuzz) printf '%s\n' "${voice_fuzz_packages[@]}" ;;
    ffmpeg9) voice_ffmpeg_source_packages x86-64 ;;
    arm | speed) printf '%s\n' "${voice_arm_packages[@]}" && voice_ffmpeg_source_packages armhf ;;
    release)
      printf '%s\n' "${voice_arm_packages[@]}"
      voice_ffmpeg_source_packages x86-64 && voice_ffmpeg_source_packages armhf
      ;;
  esac
}

usage() {
  echo "usage: scripts/test.sh [--stage NAME]... | --list" >&2
  exit 2
}

declare -A wanted=()
while [ $# -gt 0 ]; do
  case "$1" in
    --list)
      for name in "${stages[@]}"; do printf '%-11s %s\n' "$name" "${stage_summary[$name]}"; done
      exit 0
      ;;
    --stage)
      [ $# -ge 2 ] || usage
      if [ -z "${stage_summary[$2]:-}" ]; then
        voice_say "no stage named $2; the stages: ${stages[*]}"
        exit 2
      fi
      wanted[$2]=1
      shift 2
      ;;
    *) usage ;;
  esac
done
selected=()
for name in "${stages[@]}"; do
  if [ ${#wanted[@]} = 0 ] || [ -n "${wanted[$name]:-}" ]; then selected+=("$name"); fi
done

# Processor time (user and system, in seconds): on a machine shared with other
# work, a stage's wall-clock time grows with the load, its processor time much
# less. A shell that ends writes `times` (its own time, then its finished
# children's) into a file; cpu_seconds FILE... adds them up.
cpu_dir=$(mktemp -d)
cpu_seconds() {
  cat "$@" 2>/dev/null | awk '{ for (i = 1; i <= NF; i++) { split($i, t, /[ms]/); sum += t[1] * 60 + t[2] } }
    END { printf "%.0f\n", sum }'
}

declare -A status_of=() seconds_of=() cpu_of=()
rows=()
load_at_start=$(cut -d ' ' -f 1-3 /proc/loadavg)
run_started=$SECONDS

# With several stages, the regular build's packages (and shellcheck) first.
# Then, in the background while the first stages compile, the later stages'
# packages (one installation per stage, in the order the stages run) and the
# FFmpeg releases that ffmpeg9, release and arm build from Debian's sources into the
# cache folder; a stage that needs them sooner waits for them (for the package
# system's lock, or fetch-ffmpeg.sh's).
background_pids=()
background_log=""
background_started=$SECONDS
if [ ${#selected[@]} -gt 1 ]; then
  started=$SECONDS
  times >"$cpu_dir/before-packages"
  status=passed
  foreground=("${voice_build_packages[@]}")
  later=()
  ffmpeg_builds=()
  for name in "${selected[@]}"; do
    case "$name" in
      shellcheck) foreground+=(shellcheck) ;;
      ffmpeg9) later+=(ffmpeg9) && ffmpeg_builds+=("9 x86-64") ;;
      release) later+=(release) && ffmpeg_builds+=("--pinned 9 x86-64" "--pinned 8 armhf") ;;
      arm | speed) later+=(arm) && ffmpeg_builds+=("--pinned 8 armhf") ;;
      *) later+=("$name") ;;
    esac
  done
  if [[ " ${later[*]} " == *" arm "* || " ${later[*]} " == *" release "* ]]; then
    voice_add_arm_architectures || status=failed
  fi
  voice_install_packages "${foreground[@]}" || status=failed
  background=()
  for name in "${later[@]}"; do
    mapfile -t packages < <(stage_packages "$name")
    mapfile -t missing < <(voice_missing_packages "${packages[@]}")
    background+=("${missing[@]}")
  done
  # Refreshed here, once, for the background and for every stage.
  if [ ${#background[@]} -gt 0 ]; then voice_apt_update || status=failed; fi
  background_log=$(mktemp)
  background_ends=$(mktemp)
  (
    trap 'times >"$cpu_dir/background-packages"' EXIT
    for name in "${later[@]}"; do
      mapfile -t packages < <(stage_packages "$name")
      [ ${#packages[@]} = 0 ] || voice_install_packages "${packages[@]}" || true
    done
    echo "$SECONDS" >>"$background_ends"
  ) >>"$background_log" 2>&1 &
  background_pids+=($!)
  (
    trap 'times >"$cpu_dir/background-ffmpeg"' EXIT
    declare -A fetched=()
    for build in "${ffmpeg_builds[@]}"; do
      [ -z "${fetched[$build]:-}" ] || continue
      fetched[$build]=1
      # shellcheck disable=SC2086 # the options, the major and the target, words of their own
      "$root/scripts/fetch-ffmpeg.sh" $build >/dev/null || true
    done
    echo "$SECONDS" >>"$background_ends"
  ) >>"$background_log" 2>&1 &
  background_pids+=($!)
  status_of[packages]=$status
  seconds_of[packages]=$((SECONDS - started))
  times >"$cpu_dir/after-packages"
  cpu_of[packages]=$(($(cpu_seconds "$cpu_dir/after-packages") - $(cpu_seconds "$cpu_dir/before-packages")))
  rows+=(packages)
fi

for name in "${selected[@]}"; do
  rows+=("$name")
  needed=${stage_needs[$name]:-}
  if [ -n "$needed" ] && [ -n "${status_of[$needed]:-}" ] && [ "${status_of[$needed]}" != passed ]; then
    voice_say "stage $name: skipped, since stage $needed did not pass"
    status_of[$name]=skipped
    seconds_of[$name]=0
    cpu_of[$name]=0
    continue
  fi
  voice_say "stage $name: ${stage_summary[$name]} ..."
  started=$SECONDS
  rm -f "$cpu_dir/stage"
  (
    trap 'times >"$cpu_dir/stage"' EXIT
    set -e
    run_stage "$name"
  )
  status=$?
  seconds_of[$name]=$((SECONDS - started))
  cpu_of[$name]=$(cpu_seconds "$cpu_dir/stage")
  if [ "$status" = 0 ]; then
    status_of[$name]=passed
  else
    status_of[$name]=failed
  fi
  voice_say "stage $name: ${status_of[$name]} in ${seconds_of[$name]} s"
done

background_summary=""
if [ ${#background_pids[@]} -gt 0 ]; then
  wait "${background_pids[@]}"
  # What the background work printed (its progress lines), for the record.
  sed 's/^/  /' "$background_log" >&2
  background_summary="in the background, beside the stages: package installs and FFmpeg builds\
 for $(($(sort -n "$background_ends" | tail -n 1) - background_started)) s,\
 $(cpu_seconds "$cpu_dir"/background-*) processor seconds"
  rm -f "$background_log" "$background_ends"
fi

total=$((SECONDS - run_started))
failed=0
echo
printf '%-11s %-8s %8s %7s %8s\n' stage status seconds share "cpu s"
for name in "${rows[@]}"; do
  [ "${status_of[$name]}" = passed ] || failed=1
  share=$(awk -v s="${seconds_of[$name]}" -v t="$total" \
    'BEGIN { printf "%.1f %%", (t > 0 ? 100 * s / t : 0) }')
  printf '%-11s %-8s %8s %7s %8s\n' "$name" "${status_of[$name]}" "${seconds_of[$name]}" "$share" \
    "${cpu_of[$name]}"
done
times >"$cpu_dir/run"
printf '%-11s %-8s %8s %7s %8s\n' total "" "$total" "100 %" "$(cpu_seconds "$cpu_dir/run")"
[ -z "$background_summary" ] || echo "$background_summary"
echo "load average at the start: $load_at_start; at the end: $(cut -d ' ' -f 1-3 /proc/loadavg)"
rm -rf "$cpu_dir"
exit "$failed"
