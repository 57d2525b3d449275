#!/usr/bin/env bash
# Formats the tree's C and C++ sources with the root .clang-format.
#   scripts/format.sh            rewrite every tracked source in place
#   scripts/format.sh --check    list the files that differ; exit 1 if any do
#   scripts/format.sh [--check] FILE...   only those files
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
formatter=${CLANG_FORMAT:-clang-format}
command -v "$formatter" >/dev/null || { echo "format.sh: $formatter not found (apt-get install clang-format)" >&2; exit 2; }
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp' '*.cc')
fi
[ ${#files[@]} -gt 0 ] || exit 0
if [ $check -eq 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$formatter" -i --style=file
  exit 0
fi
# One formatter per core over batches of files; each names the lines it
# would change, and those files are listed once. A formatter that fails
# (a missing file, a bad style) fails the check with its message.
if ! report=$(printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" "$formatter" --style=file --dry-run 2>&1); then
  echo "$report" >&2
  exit 2
fi
differ=$(echo "$report" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
[ -z "$differ" ] || { echo "$differ"; exit 1; }
