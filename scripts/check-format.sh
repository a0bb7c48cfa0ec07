#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what clang-format (the root
# .clang-format) makes of it, and names the files. With --fix, formats them.
#
# Usage: scripts/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
    echo "check-format: clang-format is not installed (scripts/deps.sh installs it)" >&2
    exit 2
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h')
else
    mapfile -t files < <(find . -path './build*' -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print)
fi
existing=()
for file in "${files[@]}"; do [ -f "$file" ] && existing+=("$file"); done
if [ "${1:-}" = --fix ]; then
    clang-format -i "${existing[@]}"
    exit 0
fi
# One run over every file; its complaints start with the file's name.
mapfile -t unformatted < <(clang-format --dry-run "${existing[@]}" 2>&1 |
    sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [ ${#unformatted[@]} -gt 0 ]; then
    printf '%s\n' "${unformatted[@]}" >&2
    echo "check-format: ${#unformatted[@]} files need clang-format -i (or scripts/check-format.sh --fix)" >&2
    exit 1
fi
echo "check-format: ${#existing[@]} files formatted"
