#!/usr/bin/env bash
# Upload benchmark: our synchronous FTP client against curl, on loopback, against
# vsftpd (and, for the big file, pure-ftpd when its binary can be had). Cases: (a) one
# 1 GiB file of random bytes, (b) 1000 files of 4 KiB, each tool over one control
# connection; and (c) the 1 GiB file over explicit FTPS, against curl --ssl-reqd on a
# second vsftpd that requires TLS on every connection and the session resumed on data
# connections.
# Ours and curl take turns run by run, so a slow phase of the machine falls on both;
# every figure is the median of BENCH_RUNS runs (default 5). The uploads are removed
# between runs and their sizes checked. Only ratios within one run count: absolute
# figures move by tens of percent between runs on shared machines.
#
# Our client sends blocks of BENCH_BLOCK bytes, by default the batch's 65536 (1460 is
# the component's own default).
#
# Environment: BENCH_RUNS (5), BENCH_BIG_MIB (1024), BENCH_SMALL_COUNT (1000),
# BENCH_BLOCK (65536), BENCH_ACTIVE (1: also run active mode against vsftpd),
# BENCH_PURE (1: also pure-ftpd), BENCH_TLS (1: also FTPS), BENCH_KEEP (1: keep the
# work directory), BENCH_STORE (memory, or disk; see make_server_dir), BENCH_USER
# (quillonbench and the process id: the login user it makes; with other ports,
# BENCH_VSFTPD_PORT and the rest, two runs share the machine).
set -euo pipefail

RUNS=${BENCH_RUNS:-5}
BIG_MIB=${BENCH_BIG_MIB:-1024}
SMALL_COUNT=${BENCH_SMALL_COUNT:-1000}
SMALL_SIZE=4096
BLOCK=${BENCH_BLOCK:-65536}
WANT_ACTIVE=${BENCH_ACTIVE:-1}
WANT_PURE=${BENCH_PURE:-1}
PURE_PORT=${BENCH_PURE_PORT:-32122}
WANT_TLS=${BENCH_TLS:-1}
# A user of this run's own unless named: two benches at once (another work tree's, say)
# must not reset each other's password or home directory.
BENCH_USER=${BENCH_USER:-quillonbench$$}

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD_DIR:-$ROOT/build-bench}
WORK=""
# shellcheck source=bench/bench_common.sh
source "$ROOT/bench/bench_common.sh"
# The FTPS server's port, which bench_common.sh sets unless it is given.
TLS_PORT=$BENCH_VSFTPD_TLS_PORT
trap bench_cleanup EXIT

start_pure() {
    port_free "$PURE_PORT" || return 1
    # pure-ftpd conflicts with vsftpd as a package; its binary is run from the unpacked
    # package instead.
    mkdir -p "$WORK/pure"
    if ! (cd "$WORK/pure" && apt-get download pure-ftpd >/dev/null 2>&1 &&
          dpkg-deb -x pure-ftpd_*.deb root); then
        log "pure-ftpd not available, skipped"
        return 1
    fi
    $SUDO "$WORK/pure/root/usr/sbin/pure-ftpd" -S "127.0.0.1,$PURE_PORT" -l unix -E -H -A \
        -c 50 -C 50 -p 32500:32767 -u 100 >"$WORK/pure.log" 2>&1 &
    SERVER_PIDS+=($!)
    wait_port "$PURE_PORT" || { log "pure-ftpd did not start"; return 1; }
}

wait_time_wait() {
    # Active mode binds a port per file; loopback keeps them in TIME_WAIT for a minute.
    local i n
    for i in $(seq 1 150); do
        n=$(ss -tan state time-wait | wc -l)
        [ "$n" -lt 10000 ] && return 0
        sleep 1
    done
    log "still $n sockets in TIME_WAIT, measuring anyway"
}

check_uploads() {
    local kind=$1
    if [ "$kind" = big ]; then
        [ "$(stat -c %s "$SRV/big.bin" 2>/dev/null || echo -1)" -eq "$((BIG_MIB * 1024 * 1024))" ]
    else
        local n bad
        n=$(find "$SRV" -maxdepth 1 -type f -name 's*' | wc -l)
        bad=$(find "$SRV" -maxdepth 1 -type f -name 's*' ! -size "${SMALL_SIZE}c" | wc -l)
        [ "$n" -eq "$SMALL_COUNT" ] && [ "$bad" -eq 0 ]
    fi
}

# run_one <server> <port> <mode passive|active> <kind big|small> <run> <tool ours|curl>
# appends "wall cpu maxrss_kib" to $WORK/<server>-<mode>-<kind>-<tool>.txt
run_one() {
    local server=$1 port=$2 mode=$3 kind=$4 tool=$6
    local dir=$WORK/$kind out=$WORK/$server-$mode-$kind-$tool.txt
    clear_uploads
    [ "$mode" = active ] && wait_time_wait
    local files=()
    if [ "$kind" = big ]; then files=(big.bin); else files=("${SMALL_FILES[@]}"); fi
    local rc=0
    local tls=()
    if [ "$server" = vsftpd-tls ]; then
        if [ "$tool" = ours ]; then
            tls=(--tls explicit)
        else
            tls=(--ssl-reqd --cacert "$WORK/tls-cert.pem")
        fi
    fi
    if [ "$tool" = ours ]; then
        local flags=(--passive --block-size "$BLOCK")
        [ "$mode" = active ] && flags=(--active --block-size "$BLOCK")
        flags+=("${tls[@]}")
        (cd "$dir" && export SSL_CERT_FILE=$WORK/tls-cert.pem &&
            timed "$out" "$DRIVER" --host 127.0.0.1 --port "$port" \
            --user "$BENCH_USER" --password-file "$WORK/password" "${flags[@]}" "${files[@]}") ||
            rc=$?
    else
        local pflag=()
        [ "$mode" = active ] && pflag=(-P -)
        local what=big.bin
        [ "$kind" = small ] && what=$SMALL_GLOB
        (cd "$dir" && timed "$out" curl -sS "${pflag[@]}" "${tls[@]}" --netrc-file "$WORK/netrc" \
            -T "$what" "ftp://127.0.0.1:$port/" >/dev/null) || rc=$?
    fi
    if [ "$rc" -ne 0 ]; then log "$tool $mode $kind on port $port failed ($rc)"; exit 1; fi
    if ! check_uploads "$kind"; then log "$tool $mode $kind on port $port: sizes wrong"; exit 1; fi
}

# measure <server> <port> <mode> <kind>: ours and curl in turn, RUNS times each.
measure() {
    take_turns run_one "$@"
    print_medians "$1" "$3" "$4"
}

main() {
    install_packages
    build_targets quillon_upload_bench
    DRIVER=$BUILD/bench/quillon_upload_bench
    [ -x "$DRIVER" ] || { log "driver not built"; exit 1; }
    WORK=$(mktemp -d /tmp/quillon-bench.XXXXXX)
    chmod 755 "$WORK"
    make_server_dir "$((BIG_MIB * 1024 * 1024))"
    mkdir -p "$WORK/big"
    make_user
    start_vsftpd
    local have_pure=0 have_tls=0
    if [ "$WANT_PURE" = 1 ] && start_pure; then have_pure=1; fi
    if [ "$WANT_TLS" = 1 ] && start_vsftpd_tls; then have_tls=1; fi
    log "making ${BIG_MIB} MiB of random bytes and $SMALL_COUNT files of $SMALL_SIZE bytes"
    head -c "$((BIG_MIB * 1024 * 1024))" /dev/urandom >"$WORK/big/big.bin"
    make_small_files "$WORK/small" "$SMALL_COUNT" "$SMALL_SIZE"

    machine_line
    echo "medians of $RUNS runs; big = ${BIG_MIB} MiB, small = $SMALL_COUNT x $SMALL_SIZE bytes;" \
        "our block $BLOCK bytes"
    local kind
    for kind in big small; do measure vsftpd "$BENCH_VSFTPD_PORT" passive "$kind"; done
    if [ "$WANT_ACTIVE" = 1 ]; then
        for kind in big small; do measure vsftpd "$BENCH_VSFTPD_PORT" active "$kind"; done
    fi
    # Against pure-ftpd curl waits about a second before each data connection (a poll
    # that its passive reply does not end), so 1000 small files take it a quarter of an
    # hour: only the big file is measured there.
    [ "$have_pure" = 1 ] && measure pure-ftpd "$PURE_PORT" passive big
    [ "$have_tls" = 1 ] && measure vsftpd-tls "$TLS_PORT" passive big

    local p=$WORK/vsftpd-passive
    local big_label=${BIG_MIB}MiB
    [ "$BIG_MIB" = 1024 ] && big_label=1GiB
    echo "ratio small-files time ours/curl" \
        "$(ratio "$(column_median "$p-small-ours.txt" 1)" "$(column_median "$p-small-curl.txt" 1)")"
    echo "ratio $big_label throughput ours/curl" \
        "$(ratio "$(column_median "$p-big-curl.txt" 1)" "$(column_median "$p-big-ours.txt" 1)")"
    if [ "$have_tls" = 1 ]; then
        local t=$WORK/vsftpd-tls-passive
        echo "ratio $big_label FTPS throughput ours/curl" \
            "$(ratio "$(column_median "$t-big-curl.txt" 1)" "$(column_median "$t-big-ours.txt" 1)")"
    fi
    echo "maxrss $big_label MiB" \
        "$(column_median "$p-big-ours.txt" 3 | awk '{ printf "%d", $1 / 1024 + 0.5 }')"
}

main "$@"
