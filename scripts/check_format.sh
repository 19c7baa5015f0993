#!/usr/bin/env bash
# Checks that the interface's sources (Zadade_Dezuza/) keep the layout of the
# root's .clang-format, as Debian's clang-format 14 writes it. Names each file
# that drifted and how to mend it; exits 1 then.
#
# Usage: check_format.sh [repository root]
set -euo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
cd "$root"
formatter=""
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null 2>&1; then formatter="$candidate"; break; fi
done
if [ -z "$formatter" ]; then
  echo "check_format: clang-format is not installed; install Debian's clang-format (scripts/setup.sh does)" >&2
  exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- 'Zadade_Dezuza/*.cpp' 'Zadade_Dezuza/*.h')
else
  mapfile -t files < <(find Zadade_Dezuza -name '*.cpp' -o -name '*.h' | sort)
fi
# One formatter run per batch of files; each warning starts with its file's name.
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! printf '%s\0' "${files[@]}" | xargs -0 -r -n 64 -P "$(nproc)" "$formatter" --dry-run 2>"$report"; then
  echo "check_format: $formatter could not read the sources:" >&2
  grep -v ': warning: ' "$report" | head -n 20 >&2
  exit 1
fi
mapfile -t drifted < <(sed -n 's/^\(Zadade_Dezuza\/[^:]*\):[0-9]*:[0-9]*: warning: .*/\1/p' "$report" | sort -u)
if [ "${#drifted[@]}" -gt 0 ]; then
  echo "check_format: these files drifted from .clang-format; run $formatter -i on them:" >&2
  printf '  %s\n' "${drifted[@]}" >&2
  exit 1
fi
echo "check_format: ${#files[@]} interface sources keep .clang-format" >&2
