#!/usr/bin/env bash
# Measures CI as a new machine sees it: a fresh clone of the current commit,
# in a temporary folder, runs .ci/run pinned to two cores, and the minutes of
# each phase (set-up with llama.cpp, build, tests) are printed at the end.
#
#   scripts/measure-ci.sh                the machine's compiler cache
#   scripts/measure-ci.sh --empty-cache  an empty compiler cache of its own
#
# ZAREVE_MEASURE_CORES picks the cores (default 0,1). The clone, its build
# and the private cache are removed afterwards; the log is kept and named,
# and so is ninja's record of each build step's time (the log's name with
# ".ninja_log"), to see where the build's minutes went. The report gives each
# phase's minutes, the build's job-seconds with its ten longest steps, the
# ten longest tests and the seconds of each test label, so a change that
# costs minutes shows where.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cores="${ZAREVE_MEASURE_CORES:-0,1}"
count=$(awk -F, '{ n = 0; for (i = 1; i <= NF; ++i) { if (split($i, r, "-") == 2) n += r[2] - r[1] + 1; else ++n } print n }' <<<"$cores")
work="$(mktemp -d "${TMPDIR:-/tmp}/zareve-measure.XXXXXX")"
log="${work}.log"
trap 'rm -rf "$work"' EXIT
environment=(ZAREVE_JOBS="$count" CCACHE_STATSLOG="$work/ccache-stats.log")
case "${1:-}" in
  --empty-cache) mkdir -p "$work/ccache"; environment+=(CCACHE_DIR="$work/ccache"); label="an empty compiler cache" ;;
  "") label="the machine's compiler cache" ;;
  *) echo "usage: scripts/measure-ci.sh [--empty-cache]" >&2; exit 2 ;;
esac
git clone --quiet --no-hardlinks "$here" "$work/clone"
git -C "$work/clone" checkout --quiet "$(git -C "$here" rev-parse HEAD)"
echo "measuring .ci/run of $(git -C "$here" rev-parse --short HEAD) on cores $cores with $label; log: $log"
start=$(date +%s)
status=0
(cd "$work/clone" && env "${environment[@]}" taskset -c "$cores" bash .ci/run) >"$log" 2>&1 || status=$?
total=$(($(date +%s) - start))
cp "$work/clone/build/.ninja_log" "$log.ninja_log" 2>/dev/null || true
# The report reads only the first lines of some long lists: a sort cut short
# by head ends on SIGPIPE, which must not end the report.
set +o pipefail
echo "phases:"
grep -E '^(setup: llama.cpp took|test.sh: .* took)' "$log" | sed 's/^/  /' || true
awk -v s="$total" -v st="$status" 'BEGIN { printf "  whole run: %.1f min, exit status %d\n", s / 60, st }'
# The build's job-seconds: every step's time in ninja's log, added up (a
# step with several outputs has a line for each, counted once), and the ten
# steps that took longest.
if [ -s "$log.ninja_log" ]; then
  awk -F '\t' '!/^#/ && !seen[$1 FS $2 FS $5]++ { seconds = ($2 - $1) / 1000; total += seconds; steps++
      printf "%.1f %s\n", seconds, $4 > "/dev/stderr" }
    END { printf "build: %.0f job-seconds in %d steps; the ten longest:\n", total, steps }' \
    "$log.ninja_log" 2>"$work/steps"
  sort -rn "$work/steps" | head -10 | awk '{ printf "  %6.1f s  %s\n", $1, $2 }'
fi
# The ten tests that took longest, and the seconds of each label.
echo "tests: the ten longest:"
grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' "$log" |
  sed -E 's/^.*Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/' | sort -rn | head -10 |
  awk '{ printf "  %6.1f s  %s\n", $1, $2 }'
awk '/^Label Time Summary:/ { on = 1; print "tests by label:"; next }
  on && /^ *$/ { on = 0 } on { print "  " $0 }' "$log"
# The compiler cache's hits and misses of this run alone.
if [ -s "$work/ccache-stats.log" ]; then
  env "${environment[@]}" ccache --show-log-stats | grep -Ei '^ *(hits|misses|cacheable)' || true
fi
exit "$status"
