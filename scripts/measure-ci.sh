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
# ".ninja_log"), to see where the build's minutes went.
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
grep -E '^(setup: llama.cpp took|test.sh: .* took)' "$log" || true
awk -v s="$total" -v st="$status" 'BEGIN { printf "whole run: %.1f min, exit status %d\n", s / 60, st }'
# The compiler cache's hits and misses of this run alone.
if [ -s "$work/ccache-stats.log" ]; then
  env "${environment[@]}" ccache --show-log-stats | grep -Ei '^ *(hits|misses|cacheable)' || true
fi
exit "$status"
