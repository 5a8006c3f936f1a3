#!/usr/bin/env bash
# Formats every C++ file of src/, tests/, bench/ and packaging/ with the repository's .clang-format.
#   scripts/format.sh           rewrites the files in place
#   scripts/format.sh --check   changes nothing; fails, naming each place, if a file is
#                               not formatted (.ci/run uses this)
set -euo pipefail
cd "$(dirname "$0")/.."

mode=(-i)
if [ "${1:-}" = "--check" ]; then
  mode=(--dry-run -Werror)
fi

scripts/setup.sh
find src tests bench packaging -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z |
  xargs -0 clang-format "${mode[@]}"
