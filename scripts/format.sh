#!/usr/bin/env bash
# Lays out the C++ sources of the tree (src/, tests/, bench/, tools/) with .clang-format.
#   scripts/format.sh          rewrites the files that do not follow it
#   scripts/format.sh --check  changes nothing; names each file that would change and fails
# The clang-format program can be chosen with CLANG_FORMAT (scripts/setup.sh installs Debian's).
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}

mapfile -d '' files < <(git ls-files -z -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' \
  'tools/*.cpp' 'tools/*.h')

case "${1:-}" in
  "")
    "$clang_format" -i "${files[@]}"
    ;;
  --check)
    unformatted=()
    for f in "${files[@]}"; do
      if ! "$clang_format" --dry-run -Werror "$f" 2>/dev/null; then unformatted+=("$f"); fi
    done
    if [ ${#unformatted[@]} -ne 0 ]; then
      printf 'format: not laid out as .clang-format says: %s\n' "${unformatted[@]}" >&2
      exit 1
    fi
    ;;
  *)
    echo "usage: scripts/format.sh [--check]" >&2
    exit 2
    ;;
esac
