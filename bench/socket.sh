#!/usr/bin/env bash
# Socket benchmark: the FTP upload's send path (one 1460-byte block per data-sent event
# of our socket) against a plain blocking socket sending the same blocks, on loopback,
# taking turns run by run; medians of BENCH_RUNS runs (default 5) of BENCH_MIB MiB
# (default 256). Only the ratio within one run counts.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD_DIR:-$ROOT/build-bench}
BENCH_USER=unused
WORK=""
# shellcheck source=bench/bench_common.sh
source "$ROOT/bench/bench_common.sh"

"$ROOT/scripts/setup.sh"
build_targets quillon_socket_bench
machine_line
"$BUILD/bench/quillon_socket_bench" --mib "${BENCH_MIB:-256}" --runs "${BENCH_RUNS:-5}"
