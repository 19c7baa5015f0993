#!/usr/bin/env bash
# Sets up this machine (packages, llama.cpp), builds everything and runs the
# whole test suite. Extra arguments go to ctest (for example -L foundation).
#
#   scripts/test.sh [ctest arguments]              the normal build, in build/
#   scripts/test.sh --sanitize [ctest arguments]   everything built and run under
#       AddressSanitizer and UndefinedBehaviorSanitizer, in build-sanitize/; any
#       finding fails its test
#
# ZAREVE_JOBS bounds the parallel build and test jobs (default: every core).
# Each phase prints its minutes ("test.sh: build took 12.3 min"). The format
# check of the interface's sources (scripts/check_format.sh) runs before the
# build and is reported there; the build and the tests run whatever it found,
# it is reported again after them, and a drift fails the run as a failed
# test does.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${ZAREVE_JOBS:-$(nproc)}"
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--sanitize" ]; then
  shift
  build="${ZAREVE_BUILD_DIR:-$here/build-sanitize}"
  options+=(-DZAREVE_SANITIZE=ON)
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  # Library caches kept until exit, each named with its reason in the file.
  export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/scripts/lsan.supp:print_suppressions=0}"
else
  build="${ZAREVE_BUILD_DIR:-$here/build}"
fi
started=$(date +%s)
phase_took() {
  local now; now=$(date +%s)
  awk -v name="$1" -v s="$((now - started))" 'BEGIN { printf "test.sh: %s took %.1f min\n", name, s / 60 }' >&2
  started=$now
}
bash "$here/scripts/setup.sh"
phase_took set-up
python3 "$here/scripts/check_layers.py" "$here"
format_status=0
format_report="$(bash "$here/scripts/check_format.sh" "$here" 2>&1)" || format_status=$?
printf '%s\n' "$format_report" >&2
if [ "$format_status" -ne 0 ]; then
  echo "test.sh: the format check failed; building and testing anyway" >&2
fi
cmake -S "$here" -B "$build" -G Ninja "${options[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
phase_took build
status=0
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600 "$@" || status=$?
phase_took tests
if [ "$format_status" -ne 0 ]; then
  printf '%s\n' "$format_report" >&2
  echo "test.sh: the format check failed (above), so the run fails whatever the tests gave" >&2
  [ "$status" -ne 0 ] || status="$format_status"
fi
exit "$status"
