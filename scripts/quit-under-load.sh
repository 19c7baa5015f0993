#!/usr/bin/env bash
# Repeats the quit under load and counts the clean ends: the built program on
# one core exports ten 30 s recordings of 1280x720 and gets SIGTERM while a
# picture detector looks at a frame (ctest's
# ProgramQuitUnderLoad.SigtermWhileAPictureDetectorRunsOnOneCoreEndsCleanly);
# a run is clean when the program exits 0 with no error in its log, its
# threads and children gone and its session saved. Run by hand, never by CI.
#
#   scripts/quit-under-load.sh [runs] [cores]   (default 20 runs, 1 core)
#
# With more than one core the program works on that many until the signal
# (OpenCV's loops then have workers beside the detectors), and the detector
# at work is still found by its thread's name; the program is moved onto
# one of them before the signal. Each clean run names what the program's end
# said of the detectors it waited for.
#
# Over the build in build/ (ZAREVE_BUILD_DIR picks another), which it brings
# up to date first. The log of each run that was not clean is kept and named.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZAREVE_BUILD_DIR:-$here/build}"
runs="${1:-20}"
cores="${2:-1}"
if ! [[ "$runs" =~ ^[1-9][0-9]*$ && "$cores" =~ ^[1-9][0-9]*$ ]]; then
  echo "quit-under-load: runs ($runs) and cores ($cores) must be whole numbers from 1 up" >&2
  exit 2
fi
test='^ProgramQuitUnderLoad\.SigtermWhileAPictureDetectorRunsOnOneCoreEndsCleanly$'
cmake --build "$build" -j "$(nproc)" --target app_quit_stress_tests zareve-veduri zareve_person_input >/dev/null
logs="$(mktemp -d "${TMPDIR:-/tmp}/zareve-quit-under-load.XXXXXX")"
clean=0
for ((run = 1; run <= runs; ++run)); do
  log="$logs/run-$run.log"
  if ZAREVE_QUIT_UNDER_LOAD_CORES="$cores" ctest --test-dir "$build" -R "$test" --no-tests=error \
    --verbose >"$log" 2>&1; then
    clean=$((clean + 1))
    echo "run $run of $runs: clean ($(grep -o 'its end: .*' "$log" | head -n 1))"
    rm -f "$log"
  else
    echo "run $run of $runs: not clean; log: $log"
  fi
done
echo "$clean of $runs quits under load on $cores core(s) ended cleanly"
[ "$clean" -eq "$runs" ] && rmdir "$logs"
[ "$clean" -eq "$runs" ]
