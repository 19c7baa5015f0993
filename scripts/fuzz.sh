#!/usr/bin/env bash
# Fuzzes the readers of outside input with libFuzzer (clang, AddressSanitizer
# and UndefinedBehaviorSanitizer, nothing recovered from).
#
#   scripts/fuzz.sh                 every target, 600 seconds each, one after another
#   scripts/fuzz.sh <target>        one target, 600 seconds
#   scripts/fuzz.sh <target> <s>    one target for <s> seconds
#   scripts/fuzz.sh all <s>         every target for <s> seconds each
#   scripts/fuzz.sh --list          the targets
#
# The targets are the core's (DedavaCore/fuzz) and the speech library's (its
# GGUF loader and its helper's request reader). The build lives in
# build-fuzz/ (ZAREVE_FUZZ_BUILD_DIR overrides it), the corpora in
# build-fuzz/corpus/<target>/: seeded by the target's seed program
# (zareve-fuzz-seeds or speech-fuzz-seeds) from the tests' own writers, then
# grown by each run. A finding stops the run; its input is saved as
# build-fuzz/findings/<target>/crash-* (or leak-, timeout-, oom-) and the
# script fails. Needs Debian's clang-14 and libclang-rt-14-dev; FUZZ_JOBS
# (default 2) bounds the build's parallel jobs.
#
# Several copies may run at once on one build folder (say one target per
# core, each under its own taskset): the configure, build and seeding steps
# take turns under a lock, and the fuzzing runs side by side.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZAREVE_FUZZ_BUILD_DIR:-$here/build-fuzz}"
target="${1:-all}"
seconds="${2:-600}"

for tool in clang-14 clang++-14; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "fuzz: $tool is missing; install Debian's clang-14 and libclang-rt-14-dev" >&2
    exit 1
  fi
done

mkdir -p "$build"
# Configure, build and seed one copy at a time: ninja and the seed programs
# must not run twice at once in one build folder.
exec 9> "$build/.fuzz-setup.lock"
flock 9
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DZAREVE_FUZZ=ON >/dev/null
# One line a target: its name, its fuzzer and its seed program (paths in the
# build folder).
declare -A fuzzer_of seeds_of
targets=()
while read -r name fuzzer seeds; do
  [ -n "$name" ] || continue
  targets+=("$name")
  fuzzer_of[$name]="$fuzzer"
  seeds_of[$name]="$seeds"
done < "$build/fuzz-targets.txt"

if [ "$target" = "--list" ]; then
  printf '%s\n' "${targets[@]}"
  exit 0
fi
if [ "$target" != "all" ] && [ -z "${fuzzer_of[$target]+set}" ]; then
  echo "fuzz: no target \"$target\"; the targets are: ${targets[*]}" >&2
  exit 2
fi
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz: the seconds must be a whole number above 0, not \"$seconds\"" >&2
  exit 2
fi

if [ "$target" = "all" ]; then chosen=("${targets[@]}"); else chosen=("$target"); fi
build_targets=()
seed_programs=()
for name in "${chosen[@]}"; do
  build_targets+=("${name}_fuzzer")
  seeds="${seeds_of[$name]}"
  if ! printf '%s\n' "${seed_programs[@]}" | grep -qxF "$seeds"; then
    seed_programs+=("$seeds")
    build_targets+=("$(basename "$seeds")")
  fi
done
cmake --build "$build" -j "${FUZZ_JOBS:-2}" --target "${build_targets[@]}"

for seeds in "${seed_programs[@]}"; do
  "$build/$seeds" "$build/corpus"
done
flock -u 9
exec 9>&-

# A number from the final statistics of the last run of $name.
final_stat() {
  grep -m1 -o "stat::$1: *[0-9]*" "$build/findings/$name/last-run.log" | grep -o '[0-9]*$'
}

failed=()
for name in "${chosen[@]}"; do
  mkdir -p "$build/corpus/$name" "$build/findings/$name"
  echo "fuzz: $name for ${seconds} s" >&2
  start=$(date +%s)
  if "$build/${fuzzer_of[$name]}" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
       -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/findings/$name/" \
       "$build/corpus/$name" 2> "$build/findings/$name/last-run.log"; then
    echo "fuzz: $name ran clean for $(( $(date +%s) - start )) s ($(final_stat number_of_executed_units) inputs, peak RSS $(final_stat peak_rss_mb) MB)" >&2
  else
    echo "fuzz: $name FOUND A FAULT after $(( $(date +%s) - start )) s; see $build/findings/$name/" >&2
    tail -n 40 "$build/findings/$name/last-run.log" >&2
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: faults found by: ${failed[*]}" >&2
  exit 1
fi
