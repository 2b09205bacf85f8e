#!/usr/bin/env bash
# Formats the tracked C and C++ sources with clang-format-14 and the repository's .clang-format.
#   scripts/format.sh            rewrites every file that is not formatted
#   scripts/format.sh --check    lists those files instead and exits 1 if there is any
#   scripts/format.sh FILE...    the same for the given files only (--check may come first)
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
source scripts/common.sh

check=0
if [[ "${1:-}" == "--check" ]]; then
  check=1
  shift
fi
command -v clang-format-14 >/dev/null ||
  talvex_die "clang-format-14 is missing: run scripts/setup.sh (as root it installs it)"

if (($# > 0)); then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h')
fi
unformatted=()
for f in "${files[@]}"; do
  if ! clang-format-14 --style=file "$f" | cmp -s - "$f"; then
    unformatted+=("$f")
  fi
done
if ((check)); then
  ((${#unformatted[@]} == 0)) && exit 0
  printf '%s\n' "${unformatted[@]}"
  talvex_die "${#unformatted[@]} files are not formatted (scripts/format.sh rewrites them)"
fi
((${#unformatted[@]} == 0)) || clang-format-14 --style=file -i "${unformatted[@]}"
echo "formatted ${#unformatted[@]} of ${#files[@]} files"
