#!/usr/bin/env bash
# Sets the machine up, builds, and runs every test.
#   scripts/test.sh              Release with debug info, in build/
#   scripts/test.sh --sanitize   Debug with ASan and UBSan, in build-debug/
#   extra arguments go to ctest, e.g. scripts/test.sh -R Config
# QUILLON_WERROR=ON in the environment makes every compiler warning an error (.ci/run).
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
if [ "${1:-}" = "--sanitize" ]; then
  preset=debug
  shift
fi

scripts/setup.sh
cmake --preset "$preset" -DQUILLON_WERROR="${QUILLON_WERROR:-OFF}" >/dev/null
cmake --build --preset "$preset"
export QT_QPA_PLATFORM=offscreen
# LeakSanitizer reports Qt's own one-time allocations at exit; leaks are not what the
# sanitizer run is for.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
ctest --preset "$preset" "$@"
