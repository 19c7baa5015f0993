#!/usr/bin/env bash
# Checks that the interface's sources (Zadade_Dezuza/) keep the layout of the
# root's .clang-format, as clang-format 14 writes it (Debian 12's clang-format
# package); another version lays some lines out otherwise, so it is refused,
# saying what to install. The verdict is the formatter's exit status
# (--dry-run --Werror), each file's own where a batch of them fails. Names each file that
# drifted and how to mend it, and each the formatter could not read; exits 1
# then.
#
# Usage: check_format.sh [repository root]
set -euo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
cd "$root"
formatter=""
seen=()
for candidate in clang-format-14 clang-format; do
  command -v "$candidate" >/dev/null 2>&1 || continue
  version="$("$candidate" --version 2>/dev/null | head -n 1 || true)"
  if [[ "$version" =~ clang-format\ version\ 14\. ]]; then
    formatter="$candidate"
    break
  fi
  seen+=("$candidate: ${version:-no version}")
done
if [ -z "$formatter" ]; then
  echo "check_format: the layout is clang-format 14's, and no clang-format 14 is installed" \
    "${seen[*]:+(found ${seen[*]})}; install Debian's clang-format-14 package" \
    "(sudo apt-get install clang-format-14; scripts/setup.sh does)" >&2
  exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- 'Zadade_Dezuza/*.cpp' 'Zadade_Dezuza/*.h')
else
  mapfile -t files < <(find Zadade_Dezuza -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
fi
# Batches of files, several at once. A batch whose formatter run succeeds
# keeps the layout; in one that fails, each file is judged by a run of its
# own, and each that fails prints one line: "drifted<TAB>file" or
# "unreadable<TAB>file<TAB>what the formatter said first".
judge='
  "$0" --dry-run --Werror "$@" >/dev/null 2>&1 && exit 0
  for file in "$@"; do
    said="$("$0" --dry-run --Werror "$file" 2>&1 >/dev/null)" && continue
    if [[ "$said" == *"-Wclang-format-violations"* ]]; then
      printf "drifted\t%s\n" "$file"
    else
      printf "unreadable\t%s\t%s\n" "$file" "$(printf "%s\n" "$said" | head -n 1)"
    fi
  done'
mapfile -t failed < <(printf '%s\0' "${files[@]}" | xargs -0 -r -n 32 -P "$(nproc)" bash -c "$judge" "$formatter" | sort)
drifted=()
unreadable=()
for line in "${failed[@]}"; do
  IFS=$'\t' read -r verdict file rest <<<"$line"
  if [ "$verdict" = drifted ]; then drifted+=("$file"); else unreadable+=("$file: ${rest:-the formatter failed}"); fi
done
if [ "${#unreadable[@]}" -gt 0 ]; then
  echo "check_format: $formatter could not read these files:" >&2
  printf '  %s\n' "${unreadable[@]}" >&2
fi
if [ "${#drifted[@]}" -gt 0 ]; then
  echo "check_format: these files drifted from .clang-format; run $formatter -i on them:" >&2
  printf '  %s\n' "${drifted[@]}" >&2
fi
[ "${#failed[@]}" -eq 0 ] || exit 1
echo "check_format: ${#files[@]} interface sources keep .clang-format" >&2
