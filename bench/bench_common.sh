# Shared by the benchmark scripts beside this file (sourced, not run): the packages a
# bench needs (through scripts/setup.sh), a temporary login user, vsftpd on a loopback
# port, and the helpers that time one run and take medians. The caller sets ROOT,
# BENCH_USER and WORK first.
#
# Every port lies below the kernel's ephemeral range (32768-60999 here), so no
# outgoing connection of this machine can take one of them between two runs; the
# tests take theirs from 20000-31999, so the benches stay above that.

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

BENCH_VSFTPD_PORT=${BENCH_VSFTPD_PORT:-32121}
BENCH_VSFTPD_TLS_PORT=${BENCH_VSFTPD_TLS_PORT:-32123}
BENCH_PASV_MIN=${BENCH_PASV_MIN:-32200}
BENCH_PASV_MAX=${BENCH_PASV_MAX:-32499}

log() { echo "bench: $*" >&2; }

# The packages of the build and of every bench come from the project's one list.
install_packages() { "$ROOT/scripts/setup.sh"; }

# build_targets <target>...: a release build of the named targets in $BUILD.
build_targets() {
    log "building $* in $BUILD"
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_TESTS=OFF \
        >/dev/null
    cmake --build "$BUILD" --target "$@" -j"${BENCH_BUILD_JOBS:-6}" >/dev/null
}

CREATED_USER=0
SERVER_PIDS=()

bench_cleanup() {
    local pid
    for pid in "${SERVER_PIDS[@]}"; do
        $SUDO kill "$pid" 2>/dev/null || true
    done
    for pid in "${SERVER_PIDS[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    if [ "$CREATED_USER" = 1 ]; then $SUDO userdel "$BENCH_USER" 2>/dev/null || true; fi
    if [ "${BENCH_KEEP:-0}" != 1 ]; then
        if [ -n "${WORK:-}" ]; then $SUDO rm -rf "$WORK"; fi
        case ${SRV:-} in /dev/shm/quillon-bench-srv.*) $SUDO rm -rf "$SRV" ;; esac
    fi
}

# make_user: a login user whose home is the writable upload directory $SRV; the password
# is made for this run and lives only in files readable by their owner: $WORK/password
# and the netrc that curl reads.
make_user() {
    if ! id "$BENCH_USER" >/dev/null 2>&1; then
        $SUDO useradd -M -d "$SRV" -s /bin/bash "$BENCH_USER"
        CREATED_USER=1
    else
        $SUDO usermod -d "$SRV" "$BENCH_USER"
    fi
    BENCH_PASSWORD=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
    echo "$BENCH_USER:$BENCH_PASSWORD" | $SUDO chpasswd
    (umask 077
     printf '%s\n' "$BENCH_PASSWORD" >"$WORK/password"
     printf 'machine 127.0.0.1 login %s password %s\n' "$BENCH_USER" "$BENCH_PASSWORD" \
         >"$WORK/netrc")
    $SUDO chown "$BENCH_USER" "$SRV"
}

# port_free <port>: nothing listens on it yet. A server of another bench there would
# take this run's logins and uploads.
port_free() {
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then
        log "port $1 is in use already (another bench running?)"
        return 1
    fi
}

wait_port() {
    local i
    for i in $(seq 1 50); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

start_vsftpd() {
    port_free "$BENCH_VSFTPD_PORT" || exit 1
    $SUDO mkdir -p /var/run/vsftpd/empty
    cat >"$WORK/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$BENCH_VSFTPD_PORT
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
pasv_min_port=$BENCH_PASV_MIN
pasv_max_port=$BENCH_PASV_MAX
port_enable=YES
secure_chroot_dir=/var/run/vsftpd/empty
ssl_enable=NO
max_clients=0
max_per_ip=0
CONF
    $SUDO /usr/sbin/vsftpd "$WORK/vsftpd.conf" >"$WORK/vsftpd.log" 2>&1 &
    SERVER_PIDS+=($!)
    wait_port "$BENCH_VSFTPD_PORT" ||
        { log "vsftpd did not start"; cat "$WORK/vsftpd.log" >&2; exit 1; }
}

# start_vsftpd_tls [<reuse YES|NO>] (after start_vsftpd): a second vsftpd on
# BENCH_VSFTPD_TLS_PORT, FTPS only (TLS on every connection), with a certificate made for
# this run, $WORK/tls-cert.pem, that every client is given as its one trusted
# certificate. With YES (the default) a data connection that does not resume the control
# connection's session is refused with 522.
start_vsftpd_tls() {
    local reuse=${1:-YES}
    port_free "$BENCH_VSFTPD_TLS_PORT" || return 1
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
        -addext subjectAltName=IP:127.0.0.1 -keyout "$WORK/tls-key.pem" \
        -out "$WORK/tls-cert.pem" >/dev/null 2>&1 || { log "no test certificate"; return 1; }
    sed -e "s/^listen_port=.*/listen_port=$BENCH_VSFTPD_TLS_PORT/" -e '/^ssl_enable=/d' \
        "$WORK/vsftpd.conf" >"$WORK/vsftpd-tls.conf"
    cat >>"$WORK/vsftpd-tls.conf" <<CONF
ssl_enable=YES
rsa_cert_file=$WORK/tls-cert.pem
rsa_private_key_file=$WORK/tls-key.pem
force_local_logins_ssl=YES
force_local_data_ssl=YES
require_ssl_reuse=$reuse
ssl_ciphers=HIGH
CONF
    $SUDO /usr/sbin/vsftpd "$WORK/vsftpd-tls.conf" >"$WORK/vsftpd-tls.log" 2>&1 &
    SERVER_PIDS+=($!)
    wait_port "$BENCH_VSFTPD_TLS_PORT" || { log "vsftpd with TLS did not start"; return 1; }
}

# make_small_files <dir> <count> <size>: count files of random bytes, s0000 on; sets
# SMALL_FILES to their names and SMALL_GLOB to curl's list of them.
make_small_files() {
    local dir=$1 count=$2 size=$3 f
    mkdir -p "$dir"
    head -c "$((count * size))" /dev/urandom | (cd "$dir" && split -b "$size" -d -a 4 - s)
    SMALL_FILES=()
    for f in "$dir"/s*; do SMALL_FILES+=("$(basename "$f")"); done
    [ ${#SMALL_FILES[@]} -eq "$count" ] || { log "small files not made"; exit 1; }
    SMALL_GLOB="{$(IFS=,; echo "${SMALL_FILES[*]}")}"
}

# make_server_dir <bytes>: sets SRV, the directory the server stores uploads in. It lies
# in memory (/dev/shm) when that has room for <bytes> twice over, unless BENCH_STORE=disk:
# on disk, vsftpd's close of a 1 GiB upload starts its writeback and waits 0.3 to 0.6 s,
# and the runs spread over 1.0 to 1.9 s for the same tool, which drowns the difference
# between the clients that the ratios are about. SERVER_STORE names the choice.
make_server_dir() {
    local need=$1 free_kib
    free_kib=$(df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 { print $4 }')
    if [ "${BENCH_STORE:-memory}" != disk ] && [ -n "$free_kib" ] &&
        [ "$free_kib" -gt $((need / 1024 * 2)) ]; then
        SRV=$(mktemp -d /dev/shm/quillon-bench-srv.XXXXXX)
        SERVER_STORE="memory (tmpfs)"
    else
        SRV=$WORK/srv
        mkdir -p "$SRV"
        SERVER_STORE="disk ($(df --output=fstype "$WORK" | tail -n 1))"
    fi
    chmod 755 "$SRV"
}

# On disk the server writes each upload into the page cache, and the kernel writes it
# back over the next seconds. Without a sync the run that follows a 1 GiB upload
# competes with that writeback, and a run that follows a slower one (the display run,
# whose X server takes a while to go) starts on a quieter disk: each run starts from a
# written-back cache instead.
clear_uploads() {
    $SUDO find "$SRV" -mindepth 1 -delete
    sync -f "$SRV"
}

# timed <out> <command>...: runs the command under GNU time; appends "wall cpu maxrss_kib"
# to <out>. Returns the command's status.
timed() {
    local out=$1 tf=$WORK/time.out rc=0
    shift
    /usr/bin/time -f '%e %U %S %M' -o "$tf" "$@" || rc=$?
    awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$tf" >>"$out"
    return $rc
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2];
                                                 else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
minimum() { sort -g | head -n 1; }
column_median() { cut -d' ' -f"$2" "$1" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# take_turns <command...>: runs `<command...> <run> <tool>` for ours and for curl, RUNS
# times each, the one that goes first changing from run to run, so that a slow phase of
# the machine falls on both.
take_turns() {
    local r tool
    for r in $(seq 1 "$RUNS"); do
        local order=(ours curl)
        [ $((r % 2)) = 0 ] && order=(curl ours)
        for tool in "${order[@]}"; do "$@" "$r" "$tool"; done
    done
}

# print_medians <server> <mode> <kind>: a line of medians for ours and one for curl, from
# the "wall cpu maxrss_kib" lines in $WORK/<server>-<mode>-<kind>-<tool>.txt.
print_medians() {
    local server=$1 mode=$2 kind=$3 tool f
    for tool in ours curl; do
        f=$WORK/$server-$mode-$kind-$tool.txt
        printf '%-9s %-7s %-5s %-4s  wall %7.2f s (min %6.2f)  cpu %7.2f s  maxrss %6.1f MiB\n' \
            "$server" "$mode" "$kind" "$tool" "$(column_median "$f" 1)" \
            "$(cut -d' ' -f1 "$f" | minimum)" "$(column_median "$f" 2)" \
            "$(column_median "$f" 3 | awk '{ print $1 / 1024 }')"
    done
}

# The machine the figures were taken on, for the record.
machine_line() {
    local cpu
    cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
    echo "machine: $(nproc) cores, ${cpu:-unknown CPU}, load average $(cut -d' ' -f1-3 /proc/loadavg)"
    [ -z "${SERVER_STORE:-}" ] || echo "server stores into: $SERVER_STORE"
}
