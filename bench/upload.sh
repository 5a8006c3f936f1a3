#!/usr/bin/env bash
# Upload benchmark: our synchronous FTP client against curl, on loopback, against
# vsftpd (and pure-ftpd when its binary can be had). Cases: (a) one 1 GiB file of
# random bytes, (b) 1000 files of 4 KiB, each tool over one control connection.
# Every figure is the median of BENCH_RUNS runs (default 5); the uploads are removed
# between runs and their sizes checked. Only ratios within one run count: absolute
# figures move by tens of percent between runs on shared machines.
#
# Environment: BENCH_RUNS (5), BENCH_BIG_MIB (1024), BENCH_SMALL_COUNT (1000),
# BENCH_ACTIVE (1: also run active mode against vsftpd), BENCH_PURE (1: also pure-ftpd),
# BENCH_KEEP (1: keep the work directory).
set -euo pipefail

RUNS=${BENCH_RUNS:-5}
BIG_MIB=${BENCH_BIG_MIB:-1024}
SMALL_COUNT=${BENCH_SMALL_COUNT:-1000}
SMALL_SIZE=4096
WANT_ACTIVE=${BENCH_ACTIVE:-1}
WANT_PURE=${BENCH_PURE:-1}
VSFTPD_PORT=${BENCH_VSFTPD_PORT:-42121}
PURE_PORT=${BENCH_PURE_PORT:-42122}
BENCH_USER=quillonbench

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD_DIR:-$ROOT/build-bench}

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

log() { echo "bench: $*" >&2; }

# ---- what the benchmark needs, installed here and not through scripts/setup.sh ----
install_packages() {
    local wanted=(cmake ninja-build g++ pkg-config qt6-base-dev zlib1g-dev libssl-dev
                  vsftpd curl time iproute2 coreutils passwd)
    local missing=()
    for p in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    log "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq >/dev/null
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

build_driver() {
    log "building the driver in $BUILD"
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_TESTS=OFF \
        >/dev/null
    cmake --build "$BUILD" --target quillon_upload_bench -j8 >/dev/null
    DRIVER=$BUILD/bench/quillon_upload_bench
    [ -x "$DRIVER" ] || { log "driver not built"; exit 1; }
}

# ---- servers ----
WORK=""
CREATED_USER=0
SERVER_PIDS=()

cleanup() {
    local pid
    for pid in "${SERVER_PIDS[@]}"; do
        $SUDO kill "$pid" 2>/dev/null || true
    done
    if [ "$CREATED_USER" = 1 ]; then $SUDO userdel "$BENCH_USER" 2>/dev/null || true; fi
    if [ -n "$WORK" ] && [ "${BENCH_KEEP:-0}" != 1 ]; then $SUDO rm -rf "$WORK"; fi
}
trap cleanup EXIT

make_user() {
    # A login user whose home is the writable upload directory; the password is made
    # for this run and lives only in two files readable by their owner.
    if ! id "$BENCH_USER" >/dev/null 2>&1; then
        $SUDO useradd -M -d "$SRV" -s /bin/bash "$BENCH_USER"
        CREATED_USER=1
    else
        $SUDO usermod -d "$SRV" "$BENCH_USER"
    fi
    local pw
    pw=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
    echo "$BENCH_USER:$pw" | $SUDO chpasswd
    (umask 077
     printf '%s\n' "$pw" >"$WORK/password"
     printf 'machine 127.0.0.1 login %s password %s\n' "$BENCH_USER" "$pw" >"$WORK/netrc")
    $SUDO chown "$BENCH_USER" "$SRV"
}

start_vsftpd() {
    $SUDO mkdir -p /var/run/vsftpd/empty
    cat >"$WORK/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$VSFTPD_PORT
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
pam_service_name=vsftpd
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
xferlog_enable=NO
connect_from_port_20=NO
pasv_enable=YES
pasv_address=127.0.0.1
pasv_min_port=43000
pasv_max_port=44000
port_enable=YES
secure_chroot_dir=/var/run/vsftpd/empty
ssl_enable=NO
max_clients=0
max_per_ip=0
CONF
    $SUDO /usr/sbin/vsftpd "$WORK/vsftpd.conf" >"$WORK/vsftpd.log" 2>&1 &
    SERVER_PIDS+=($!)
    wait_port "$VSFTPD_PORT" || { log "vsftpd did not start"; cat "$WORK/vsftpd.log" >&2; exit 1; }
}

start_pure() {
    # pure-ftpd conflicts with vsftpd as a package; its binary is run from the unpacked
    # package instead.
    mkdir -p "$WORK/pure"
    if ! (cd "$WORK/pure" && apt-get download pure-ftpd >/dev/null 2>&1 &&
          dpkg-deb -x pure-ftpd_*.deb root); then
        log "pure-ftpd not available, skipped"
        return 1
    fi
    $SUDO "$WORK/pure/root/usr/sbin/pure-ftpd" -S "127.0.0.1,$PURE_PORT" -l unix -E -H -A \
        -c 50 -C 50 -p 44001:45000 -u 100 >"$WORK/pure.log" 2>&1 &
    SERVER_PIDS+=($!)
    wait_port "$PURE_PORT" || { log "pure-ftpd did not start"; return 1; }
}

wait_port() {
    local i
    for i in $(seq 1 50); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# ---- the files ----
make_files() {
    log "making ${BIG_MIB} MiB of random bytes and $SMALL_COUNT files of $SMALL_SIZE bytes"
    mkdir -p "$WORK/big" "$WORK/small"
    head -c "$((BIG_MIB * 1024 * 1024))" /dev/urandom >"$WORK/big/big.bin"
    head -c "$((SMALL_COUNT * SMALL_SIZE))" /dev/urandom |
        (cd "$WORK/small" && split -b "$SMALL_SIZE" -d -a 4 - s)
    SMALL_FILES=()
    local f
    for f in "$WORK"/small/s*; do SMALL_FILES+=("$(basename "$f")"); done
    [ ${#SMALL_FILES[@]} -eq "$SMALL_COUNT" ] || { log "small files not made"; exit 1; }
    SMALL_GLOB="{$(IFS=,; echo "${SMALL_FILES[*]}")}"
}

# ---- one measured run ----
clear_uploads() { $SUDO find "$SRV" -mindepth 1 -delete; }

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

# run_one <port> <mode passive|active> <kind big|small> <tool ours|curl>
# prints "wall cpu maxrss_kib"
run_one() {
    local port=$1 mode=$2 kind=$3 tool=$4
    local dir=$WORK/$kind tf=$WORK/time.out
    clear_uploads
    [ "$mode" = active ] && wait_time_wait
    local files=()
    if [ "$kind" = big ]; then files=(big.bin); else files=("${SMALL_FILES[@]}"); fi
    local rc=0
    if [ "$tool" = ours ]; then
        local flag=--passive
        [ "$mode" = active ] && flag=--active
        (cd "$dir" && /usr/bin/time -f '%e %U %S %M' -o "$tf" "$DRIVER" --host 127.0.0.1 \
            --port "$port" --user "$BENCH_USER" --password-file "$WORK/password" $flag \
            "${files[@]}") || rc=$?
    else
        local pflag=()
        [ "$mode" = active ] && pflag=(-P -)
        local what=big.bin
        [ "$kind" = small ] && what=$SMALL_GLOB
        (cd "$dir" && /usr/bin/time -f '%e %U %S %M' -o "$tf" curl -sS "${pflag[@]}" \
            --netrc-file "$WORK/netrc" -T "$what" "ftp://127.0.0.1:$port/" >/dev/null) || rc=$?
    fi
    if [ "$rc" -ne 0 ]; then log "$tool $mode $kind on port $port failed ($rc)"; exit 1; fi
    if ! check_uploads "$kind"; then log "$tool $mode $kind on port $port: sizes wrong"; exit 1; fi
    awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$tf"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2];
                                                 else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
minimum() { sort -g | head -n 1; }

declare -A MED_WALL MED_CPU MED_RSS MIN_WALL

# measure <server name> <port> <mode> <kind> <tool>
measure() {
    local server=$1 port=$2 mode=$3 kind=$4 tool=$5 key="$1 $3 $4 $5"
    local out=$WORK/runs.txt r
    : >"$out"
    for r in $(seq 1 "$RUNS"); do run_one "$port" "$mode" "$kind" "$tool" >>"$out"; done
    MED_WALL[$key]=$(cut -d' ' -f1 "$out" | median)
    MIN_WALL[$key]=$(cut -d' ' -f1 "$out" | minimum)
    MED_CPU[$key]=$(cut -d' ' -f2 "$out" | median)
    MED_RSS[$key]=$(cut -d' ' -f3 "$out" | median)
    printf '%-9s %-7s %-5s %-4s  wall %7.2f s (min %6.2f)  cpu %7.2f s  maxrss %6.1f MiB\n' \
        "$server" "$mode" "$kind" "$tool" "${MED_WALL[$key]}" "${MIN_WALL[$key]}" \
        "${MED_CPU[$key]}" "$(echo "${MED_RSS[$key]}" | awk '{ print $1 / 1024 }')"
}

main() {
    install_packages
    build_driver
    WORK=$(mktemp -d /tmp/quillon-bench.XXXXXX)
    chmod 755 "$WORK"
    SRV=$WORK/srv
    mkdir -p "$SRV"
    make_user
    start_vsftpd
    local have_pure=0
    if [ "$WANT_PURE" = 1 ] && start_pure; then have_pure=1; fi
    make_files

    echo "medians of $RUNS runs; big = ${BIG_MIB} MiB, small = $SMALL_COUNT x $SMALL_SIZE bytes"
    local kind tool
    for kind in big small; do
        for tool in ours curl; do measure vsftpd "$VSFTPD_PORT" passive "$kind" "$tool"; done
    done
    if [ "$WANT_ACTIVE" = 1 ]; then
        for kind in big small; do
            for tool in ours curl; do measure vsftpd "$VSFTPD_PORT" active "$kind" "$tool"; done
        done
    fi
    if [ "$have_pure" = 1 ]; then
        for kind in big small; do
            for tool in ours curl; do measure pure-ftpd "$PURE_PORT" passive "$kind" "$tool"; done
        done
    fi

    local small_ratio big_ratio rss
    small_ratio=$(awk -v a="${MED_WALL[vsftpd passive small ours]}" \
                      -v b="${MED_WALL[vsftpd passive small curl]}" 'BEGIN { printf "%.2f", a / b }')
    big_ratio=$(awk -v a="${MED_WALL[vsftpd passive big ours]}" \
                    -v b="${MED_WALL[vsftpd passive big curl]}" 'BEGIN { printf "%.2f", b / a }')
    rss=$(awk -v k="${MED_RSS[vsftpd passive big ours]}" 'BEGIN { printf "%d", k / 1024 + 0.5 }')
    local big_label=${BIG_MIB}MiB
    [ "$BIG_MIB" = 1024 ] && big_label=1GiB
    echo "ratio small-files time ours/curl $small_ratio"
    echo "ratio $big_label throughput ours/curl $big_ratio"
    echo "maxrss $big_label MiB $rss"
}

main "$@"
