#!/usr/bin/env bash
# Download benchmark: our synchronous FTP client against curl, on loopback, against the
# same vsftpd as bench/upload.sh. Cases: (a) one 1 GiB file of random bytes, (b) 1000
# files of 4 KiB, each tool over one control connection. Ours and curl take turns run
# by run, so a slow phase of the machine falls on both; every figure is the median of
# BENCH_RUNS runs (default 5). The downloads are removed between runs and their sizes
# checked; the first run of each tool is also compared byte for byte. Only ratios
# within one run count. On a loaded machine curl (7.88) now and then waits a whole
# second before it connects a passive data connection; when that happens in most runs,
# its small-files time is tens of seconds and the ratio says nothing: run again.
#
# Environment: BENCH_RUNS (5), BENCH_BIG_MIB (1024), BENCH_SMALL_COUNT (1000),
# BENCH_ACTIVE (1: also run active mode), BENCH_KEEP (1: keep the work directory).
set -euo pipefail

RUNS=${BENCH_RUNS:-5}
BIG_MIB=${BENCH_BIG_MIB:-1024}
SMALL_COUNT=${BENCH_SMALL_COUNT:-1000}
SMALL_SIZE=4096
WANT_ACTIVE=${BENCH_ACTIVE:-1}
# A user, port and passive range of its own, so the upload bench can run at the same time.
BENCH_USER=${BENCH_USER:-quillonbenchdl}
BENCH_VSFTPD_PORT=${BENCH_VSFTPD_PORT:-32131}
BENCH_PASV_MIN=${BENCH_PASV_MIN:-32140}
BENCH_PASV_MAX=${BENCH_PASV_MAX:-32199}

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD_DIR:-$ROOT/build-bench}
WORK=""
# shellcheck source=bench/bench_common.sh
source "$ROOT/bench/bench_common.sh"
trap bench_cleanup EXIT

check_downloads() {
    local kind=$1 dir=$2 compare=$3
    if [ "$kind" = big ]; then
        [ "$(stat -c %s "$dir/big.bin" 2>/dev/null || echo -1)" -eq "$((BIG_MIB * 1024 * 1024))" ] ||
            return 1
        [ "$compare" = 0 ] || cmp -s "$dir/big.bin" "$SRV/big.bin"
    else
        local n bad
        n=$(find "$dir" -maxdepth 1 -type f -name 's*' | wc -l)
        bad=$(find "$dir" -maxdepth 1 -type f -name 's*' ! -size "${SMALL_SIZE}c" | wc -l)
        [ "$n" -eq "$SMALL_COUNT" ] && [ "$bad" -eq 0 ] || return 1
        [ "$compare" = 0 ] || diff -rq --exclude=big.bin "$dir" "$SRV" >/dev/null
    fi
}

# run_one <mode passive|active> <kind big|small> <run> <tool ours|curl>
# appends "wall cpu maxrss_kib" to $WORK/vsftpd-<mode>-<kind>-<tool>.txt
run_one() {
    local mode=$1 kind=$2 run=$3 tool=$4
    local dir=$WORK/out out=$WORK/vsftpd-$mode-$kind-$tool.txt
    rm -rf "$dir"
    mkdir -p "$dir"
    local files=()
    if [ "$kind" = big ]; then files=(big.bin); else files=("${SMALL_FILES[@]}"); fi
    local rc=0
    if [ "$tool" = ours ]; then
        local flag=--passive
        [ "$mode" = active ] && flag=--active
        (cd "$dir" && timed "$out" "$DRIVER" --host 127.0.0.1 --port "$BENCH_VSFTPD_PORT" \
            --user "$BENCH_USER" --password-file "$WORK/password" "$flag" "${files[@]}") ||
            rc=$?
    else
        local pflag=()
        [ "$mode" = active ] && pflag=(-P -)
        local what=big.bin
        [ "$kind" = small ] && what=$SMALL_GLOB
        (cd "$dir" && timed "$out" curl -sS "${pflag[@]}" --netrc-file "$WORK/netrc" \
            -o "#1" "ftp://127.0.0.1:$BENCH_VSFTPD_PORT/{$what}" >/dev/null) || rc=$?
    fi
    if [ "$rc" -ne 0 ]; then log "$tool $mode $kind failed ($rc)"; exit 1; fi
    local compare=0
    [ "$run" = 1 ] && compare=1
    if ! check_downloads "$kind" "$dir" "$compare"; then
        log "$tool $mode $kind: downloads differ from the served files"
        exit 1
    fi
}

# measure <mode> <kind>: ours and curl in turn, RUNS times each.
measure() {
    take_turns run_one "$1" "$2"
    print_medians vsftpd "$1" "$2"
}

main() {
    install_packages
    build_targets quillon_download_bench
    DRIVER=$BUILD/bench/quillon_download_bench
    [ -x "$DRIVER" ] || { log "driver not built"; exit 1; }
    WORK=$(mktemp -d /tmp/quillon-bench.XXXXXX)
    chmod 755 "$WORK"
    SRV=$WORK/srv
    mkdir -p "$SRV"
    make_user
    start_vsftpd
    log "serving ${BIG_MIB} MiB of random bytes and $SMALL_COUNT files of $SMALL_SIZE bytes"
    head -c "$((BIG_MIB * 1024 * 1024))" /dev/urandom >"$SRV/big.bin"
    make_small_files "$SRV" "$SMALL_COUNT" "$SMALL_SIZE"
    SMALL_GLOB=${SMALL_GLOB#\{}
    SMALL_GLOB=${SMALL_GLOB%\}}
    $SUDO chown -R "$BENCH_USER" "$SRV"

    machine_line
    echo "medians of $RUNS runs; big = ${BIG_MIB} MiB, small = $SMALL_COUNT x $SMALL_SIZE bytes"
    local kind
    for kind in big small; do measure passive "$kind"; done
    if [ "$WANT_ACTIVE" = 1 ]; then
        for kind in big small; do measure active "$kind"; done
    fi

    local p=$WORK/vsftpd-passive
    local big_label=${BIG_MIB}MiB
    [ "$BIG_MIB" = 1024 ] && big_label=1GiB
    echo "ratio $big_label download throughput ours/curl" \
        "$(ratio "$(column_median "$p-big-curl.txt" 1)" "$(column_median "$p-big-ours.txt" 1)")"
    echo "ratio small-files download time ours/curl" \
        "$(ratio "$(column_median "$p-small-ours.txt" 1)" "$(column_median "$p-small-curl.txt" 1)")"
    echo "maxrss $big_label download MiB" \
        "$(column_median "$p-big-ours.txt" 3 | awk '{ printf "%d", $1 / 1024 + 0.5 }')"
}

main "$@"
