#!/usr/bin/env bash
# Fuzzing: builds the libFuzzer targets of tests/fuzz/ (preset "fuzz": clang with ASan
# and UBSan, in build-fuzz/) and runs each for FUZZ_SECONDS (default 60) from its seed
# corpus in tests/fuzz/corpus/<target>/, printing one line per target:
#   fuzz <target> execs N crashes M
# New inputs go to a work corpus in build-fuzz/, never into the repository. An input
# that crashes a target is kept as build-fuzz/artifacts/<target>/<time>/crash-* with
# the target's report (run.log) beside it, to become a regular test. Exit status 1 when
# any target crashed. FUZZ_TARGETS (names, space-separated) limits the run to those
# targets.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
SECONDS_EACH=${FUZZ_SECONDS:-60}
cd "$ROOT"

scripts/setup.sh
cmake --preset fuzz -DQUILLON_WERROR="${QUILLON_WERROR:-OFF}" >/dev/null
cmake --build --preset fuzz >/dev/null

targets=${FUZZ_TARGETS:-$(cd tests/fuzz && ls ./*_fuzz.cpp | sed 's|^\./||; s|_fuzz\.cpp$||')}
# Leaks are not what these runs look for (Qt keeps a few one-time allocations). Each
# allocation keeps two frames of its stack instead of thirty: recording them took a
# quarter of the run in the targets that allocate per line. A report then shows short
# allocation stacks only; the kept input, run again through its target with
# ASAN_OPTIONS=detect_leaks=0, shows them whole.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:malloc_context_size=2}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

failed=0
stamp=$(date +%Y%m%d-%H%M%S)
for t in $targets; do
  work=build-fuzz/work/$t
  artifacts=build-fuzz/artifacts/$t/$stamp
  mkdir -p "$work" "$artifacts"
  rc=0
  "build-fuzz/tests/fuzz/fuzz_$t" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" "tests/fuzz/corpus/$t" \
    >"$artifacts/run.log" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$artifacts/run.log" | tail -n 1)
  crashes=$(find "$artifacts" -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' \
              -o -name 'leak-*' | wc -l)
  # A target that died without leaving an input (a failed start, say) counts as a crash too.
  [ "$rc" -ne 0 ] && [ "$crashes" -eq 0 ] && crashes=1
  echo "fuzz $t execs ${execs:-0} crashes $crashes"
  if [ "$crashes" -ne 0 ]; then
    failed=1
    echo "fuzz: $t: see $artifacts/run.log" >&2
  fi
done
exit $failed
