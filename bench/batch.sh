#!/usr/bin/env bash
# Batch benchmark: the program users run, `quillon /run:<cfg>` from start to exit,
# against `curl -T` of the same files over one login, both to the same vsftpd on
# loopback. Our batch runs headless with its standard output kept in a file as cron
# keeps it, and on an X display (Xvfb through xvfb-run); it mails its report to an
# aiosmtpd sink on loopback, so the report phase is part of what is timed. Cases: one
# 1 GiB file of random bytes, and 1000 files of 4 KiB; and the same small files over
# explicit FTPS (an ftpes:// host) to a second vsftpd that requires TLS on every
# connection, against curl --ssl-reqd, and
# against lftp where it is installed (scripts/setup.sh installs it); and last a nightly
# outbox, 100,000 files of 4 KiB in one session against curl -T with a range glob over
# one login. The tools take turns run by run, so a slow phase of the machine falls on
# all; every figure is a median, of BENCH_RUNS runs for the big file, of
# BENCH_SMALL_PER_RUN times as many for the small files and of BENCH_MANY_RUNS for the
# 100,000 files (each run of those takes most of a minute). The uploads are removed
# between runs and their sizes checked, and the first run of each case compares what
# arrived with the local bytes. TLS goes by the machine's own OpenSSL configuration (its
# groups, say), as a user's batch would.
#
# Prints:
#   ratio batch 1GiB time ours/curl X           (headless)
#   ratio batch 1GiB display time ours/curl X   (Xvfb)
#   ratio batch small-files time ours/curl X
#   ratio batch small-files fastest time ours/curl X   (each tool's fastest run)
#   ratio batch small-files 4 sessions time ours/curl X  (QUILLON_SESSIONS=4; curl's one)
#   ratio batch small-files FTPS time ours/curl X
#   ratio batch small-files FTPS time ours/lftp X      (where lftp is installed)
#   ratio batch 100k-files time ours/curl X     (BENCH_MANY_COUNT files; "10k-files" for
#                                                10000, and so on)
#   maxrss batch 1GiB MiB N                     (headless)
#   maxrss batch small-files MiB N              (headless; BENCH_SMALL_COUNT files)
#   stdout batch 1GiB KiB N                     (what a cron mail would hold)
#
# Environment: BENCH_RUNS (7), BENCH_BIG_MIB (1024), BENCH_SMALL_COUNT (1000),
# BENCH_SMALL_PER_RUN (3: small-file runs of each tool per run of the big file),
# BENCH_DISPLAY (1: also run on Xvfb), BENCH_TLS (1: also the small files over FTPS),
# BENCH_MANY_COUNT (100000: the files of the many-files case, 0 skips it; up to 999999),
# BENCH_MANY_RUNS (3: runs of each tool on them),
# BENCH_KEEP (1: keep the work directory),
# BENCH_BUILD_DIR (build-bench), BENCH_STORE (memory: the server stores into /dev/shm
# when it has room; disk: into the work directory, see make_server_dir).
set -euo pipefail

RUNS=${BENCH_RUNS:-7}
BIG_MIB=${BENCH_BIG_MIB:-1024}
SMALL_COUNT=${BENCH_SMALL_COUNT:-1000}
SMALL_SIZE=4096
SMALL_PER_RUN=${BENCH_SMALL_PER_RUN:-3}
WANT_DISPLAY=${BENCH_DISPLAY:-1}
WANT_TLS=${BENCH_TLS:-1}
MANY_COUNT=${BENCH_MANY_COUNT:-100000}
MANY_RUNS=${BENCH_MANY_RUNS:-3}
SMTP_PORT=${BENCH_SMTP_PORT:-32125}
# A user of this run's own: two benches at once (another work tree's, say) must not
# reset each other's password or home directory.
BENCH_USER=quillonbench$$

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD_DIR:-$ROOT/build-bench}
WORK=""
# shellcheck source=bench/bench_common.sh
source "$ROOT/bench/bench_common.sh"
trap bench_cleanup EXIT

start_smtp_sink() {
    port_free "$SMTP_PORT" || exit 1
    /usr/bin/python3 -m aiosmtpd -n -c aiosmtpd.handlers.Sink -l "127.0.0.1:$SMTP_PORT" \
        >"$WORK/smtp.log" 2>&1 &
    SERVER_PIDS+=($!)
    wait_port "$SMTP_PORT" || { log "the mail sink did not start"; cat "$WORK/smtp.log" >&2; exit 1; }
}

# write_config <name> <local directory> [<host>]
write_config() {
    QUILLON_FTP_PASSWORD=$BENCH_PASSWORD XDG_CONFIG_HOME=$WORK/xdg \
        "$BUILD/quillon-config-tool" write "$WORK/cfg/$1" \
        --ftp-host "${3:-127.0.0.1:$BENCH_VSFTPD_PORT}" --ftp-remote-directory "$SRV" \
        --ftp-user "$BENCH_USER" --passive --local-directory "$2" \
        --smtp-host "127.0.0.1:$SMTP_PORT" --smtp-email bench@example.com \
        --smtp-subject "Bench " >/dev/null
}

# The files of one case, in name order, as one stream (too many for one command line).
files_stream() { (cd "$1" && find . -maxdepth 1 -type f -name "$2*" | LC_ALL=C sort | xargs cat); }

check_uploads() {
    local kind=$1 compare=$2
    if [ "$kind" = many ]; then
        local n bad
        n=$(find "$SRV" -maxdepth 1 -type f -name 'm*' | wc -l)
        bad=$(find "$SRV" -maxdepth 1 -type f -name 'm*' ! -size "${SMALL_SIZE}c" | wc -l)
        [ "$n" -eq "$MANY_COUNT" ] && [ "$bad" -eq 0 ] || return 1
        [ "$compare" = 1 ] || return 0
        cmp -s <(files_stream "$SRV" m) <(files_stream "$WORK/many" m)
    elif [ "$kind" = big ]; then
        [ "$(stat -c %s "$SRV/big.bin" 2>/dev/null || echo -1)" -eq "$((BIG_MIB * 1024 * 1024))" ] ||
            return 1
        [ "$compare" = 1 ] || return 0
        cmp -s "$SRV/big.bin" "$WORK/big/big.bin"
    else
        local n bad
        n=$(find "$SRV" -maxdepth 1 -type f -name 's*' | wc -l)
        bad=$(find "$SRV" -maxdepth 1 -type f -name 's*' ! -size "${SMALL_SIZE}c" | wc -l)
        [ "$n" -eq "$SMALL_COUNT" ] && [ "$bad" -eq 0 ] || return 1
        [ "$compare" = 1 ] || return 0
        cat "$SRV"/s* | cmp -s - <(cat "$WORK"/small/s*)
    fi
}

# A batch reports through its mail and its standard error; a run that was not clean
# does not count.
check_batch_output() {
    local what=$1
    if grep -q '^Error' "$WORK/stderr.txt"; then
        log "$what: the batch reported an error:"; cat "$WORK/stderr.txt" >&2; exit 1
    fi
}

# run_one <kind big|small|small4|ftps|many> <tool ours|display|curl|lftp> <first run 0|1>
# small4: the small files on 4 sessions at once (ours only).
run_one() {
    local kind=$1 tool=$2 first=$3 cfg=Big out=$WORK/$1-$2.txt sessions=1
    [ "$kind" = small ] && cfg=Small
    [ "$kind" = many ] && cfg=Many
    [ "$kind" = small4 ] && cfg=Small && sessions=4
    [ "$kind" = ftps ] && cfg=SmallTls
    local port=$BENCH_VSFTPD_PORT tls=()
    if [ "$kind" = ftps ]; then
        port=$BENCH_VSFTPD_TLS_PORT
        tls=(--ssl-reqd --cacert "$WORK/tls-cert.pem")
    fi
    clear_uploads
    local rc=0
    case $tool in
    ours)
        # The run's certificate is the one the batch trusts, as for curl's --cacert.
        (cd "$WORK/cfg" && unset DISPLAY WAYLAND_DISPLAY && export XDG_CONFIG_HOME=$WORK/xdg &&
            export SSL_CERT_FILE=$WORK/tls-cert.pem && export QUILLON_SESSIONS=$sessions &&
            timed "$out" "$BUILD/quillon" /run:$cfg >"$WORK/stdout.txt" 2>"$WORK/stderr.txt") ||
            rc=$?
        check_batch_output "ours $kind"
        [ "$kind" = big ] && echo $(($(stat -c %s "$WORK/stdout.txt") / 1024)) >>"$WORK/stdout-kib.txt"
        ;;
    display)
        (cd "$WORK/cfg" && env -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$WORK/xdg" \
            xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
            /usr/bin/time -f '%e %U %S %M' -o "$WORK/time.display" "$BUILD/quillon" /run:$cfg \
            >"$WORK/stdout.txt" 2>"$WORK/stderr.txt") || rc=$?
        awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$WORK/time.display" >>"$out"
        check_batch_output "display $kind"
        ;;
    curl)
        local what=big.bin dir=big
        [ "$kind" != big ] && what=$SMALL_GLOB dir=small
        [ "$kind" = many ] && what=$MANY_GLOB dir=many
        (cd "$WORK/$dir" && timed "$out" curl -sS "${tls[@]}" --netrc-file "$WORK/netrc" \
            -T "$what" "ftp://127.0.0.1:$port/" >/dev/null) || rc=$?
        ;;
    lftp)
        # One login, TLS required on both connections, the run's certificate checked;
        # the password comes from the environment, not the command line. The commands
        # stay on one line: with a line break in them lftp opens no session before them.
        local settings="set ftp:ssl-force true; set ftp:ssl-protect-data true;"
        settings+=" set ssl:verify-certificate true; set ssl:ca-file $WORK/tls-cert.pem"
        (cd "$WORK/small" && export LFTP_PASSWORD=$BENCH_PASSWORD &&
            timed "$out" lftp --norc --env-password -u "$BENCH_USER" \
                -e "$settings; mput s*; bye" "ftp://127.0.0.1:$port" >/dev/null) || rc=$?
        ;;
    esac
    if [ "$rc" -ne 0 ]; then log "$tool $kind failed ($rc)"; cat "$WORK/stderr.txt" >&2; exit 1; fi
    if ! check_uploads "$kind" "$first"; then log "$tool $kind: the uploads are not right"; exit 1; fi
}

report() {
    local kind=$1 tool=$2 f=$WORK/$1-$2.txt
    printf '%-6s %-8s wall %7.2f s (min %6.2f)  cpu %7.2f s  maxrss %6.1f MiB\n' "$kind" "$tool" \
        "$(column_median "$f" 1)" "$(cut -d' ' -f1 "$f" | minimum)" "$(column_median "$f" 2)" \
        "$(column_median "$f" 3 | awk '{ print $1 / 1024 }')"
}

# make_many_files <dir> <count>: count files of SMALL_SIZE random bytes, m000000 on; sets
# MANY_GLOB to curl's range of them (a list of 100,000 names is longer than one argument
# may be).
make_many_files() {
    local dir=$1 count=$2
    [ "$count" -le 999999 ] || { log "BENCH_MANY_COUNT is at most 999999"; exit 1; }
    mkdir -p "$dir"
    head -c "$((count * SMALL_SIZE))" /dev/urandom | (cd "$dir" && split -b "$SMALL_SIZE" -d -a 6 - m)
    [ "$(find "$dir" -maxdepth 1 -type f | wc -l)" -eq "$count" ] || { log "files not made"; exit 1; }
    MANY_GLOB="m[000000-$(printf '%06d' $((count - 1)))]"
}

# 100000 is "100k".
many_label() {
    if [ $((MANY_COUNT % 1000)) = 0 ]; then echo "$((MANY_COUNT / 1000))k"; else echo "$MANY_COUNT"; fi
}

main() {
    install_packages
    build_targets quillon quillon-config-tool
    WORK=$(mktemp -d /tmp/quillon-batch-bench.XXXXXX)
    chmod 755 "$WORK"
    make_server_dir "$((BIG_MIB * 1024 * 1024))"
    mkdir -p "$WORK/cfg" "$WORK/xdg" "$WORK/big"
    make_user
    start_vsftpd
    start_smtp_sink
    local small_tools=(curl ours) have_lftp=0
    if [ "$WANT_TLS" = 1 ]; then
        # Our data connections resume the control connection's session either way; this
        # server does not insist, because curl (7.88) offers a TLS 1.3 ticket again that
        # vsftpd took once already whenever a data connection closed before the next
        # ticket was read, and a server that insists refuses a third of its files with
        # 522 (and its run takes over a minute). Such a data connection costs curl a full
        # handshake here instead.
        start_vsftpd_tls NO || exit 1
        if command -v lftp >/dev/null; then
            have_lftp=1
            small_tools+=(lftp)
        else
            log "lftp is not installed: no FTPS line against it"
        fi
    fi

    log "making ${BIG_MIB} MiB of random bytes and $SMALL_COUNT files of $SMALL_SIZE bytes"
    head -c "$((BIG_MIB * 1024 * 1024))" /dev/urandom >"$WORK/big/big.bin"
    make_small_files "$WORK/small" "$SMALL_COUNT" "$SMALL_SIZE"
    write_config Big "$WORK/big"
    write_config Small "$WORK/small"
    if [ "$MANY_COUNT" -gt 0 ]; then
        log "making $MANY_COUNT files of $SMALL_SIZE bytes"
        make_many_files "$WORK/many" "$MANY_COUNT"
        write_config Many "$WORK/many"
    fi
    [ "$WANT_TLS" = 1 ] && write_config SmallTls "$WORK/small" "ftpes://127.0.0.1:$BENCH_VSFTPD_TLS_PORT"

    local big_tools=(curl ours)
    [ "$WANT_DISPLAY" = 1 ] && big_tools+=(display)
    local r tool first order
    for r in $(seq 1 "$RUNS"); do
        first=0
        [ "$r" = 1 ] && first=1
        # The order turns with each run, so no tool always follows the same one.
        for tool in "${big_tools[@]:r % ${#big_tools[@]}}" "${big_tools[@]:0:r % ${#big_tools[@]}}"; do
            run_one big "$tool" "$first"
        done
        # A small-file run takes about half a second and its time spreads by a tenth from
        # run to run, so each round takes several, the tool that goes first alternating.
        local k
        for k in $(seq 1 "$SMALL_PER_RUN"); do
            if [ $((k % 2)) = 1 ]; then order=(curl ours); else order=(ours curl); fi
            for tool in "${order[@]}"; do run_one small "$tool" "$first"; done
            run_one small4 ours "$first"
            if [ "$WANT_TLS" = 1 ]; then
                # The same turns over FTPS, the tool that goes first changing each time.
                local i n=${#small_tools[@]}
                for i in $(seq 0 $((n - 1))); do
                    run_one ftps "${small_tools[(i + k) % n]}" "$first"
                done
            fi
            first=0
        done
        log "run $r of $RUNS done"
    done
    if [ "$MANY_COUNT" -gt 0 ]; then
        for r in $(seq 1 "$MANY_RUNS"); do
            order=(ours curl)
            [ $((r % 2)) = 0 ] && order=(curl ours)
            for tool in "${order[@]}"; do run_one many "$tool" "$((r == 1 ? 1 : 0))"; done
            log "$MANY_COUNT files: run $r of $MANY_RUNS done"
        done
    fi

    machine_line
    echo "medians of $RUNS runs (small files: $((RUNS * SMALL_PER_RUN)); many: $MANY_RUNS);" \
        "big = ${BIG_MIB} MiB, small = $SMALL_COUNT x $SMALL_SIZE bytes, many = $MANY_COUNT"
    for tool in "${big_tools[@]}"; do report big "$tool"; done
    for tool in curl ours; do report small "$tool"; done
    report small4 ours
    if [ "$WANT_TLS" = 1 ]; then for tool in "${small_tools[@]}"; do report ftps "$tool"; done; fi
    if [ "$MANY_COUNT" -gt 0 ]; then for tool in curl ours; do report many "$tool"; done; fi

    local big_label=${BIG_MIB}MiB
    [ "$BIG_MIB" = 1024 ] && big_label=1GiB
    local curl_big
    curl_big=$(column_median "$WORK/big-curl.txt" 1)
    echo "ratio batch $big_label time ours/curl $(ratio "$(column_median "$WORK/big-ours.txt" 1)" "$curl_big")"
    if [ "$WANT_DISPLAY" = 1 ]; then
        echo "ratio batch $big_label display time ours/curl" \
            "$(ratio "$(column_median "$WORK/big-display.txt" 1)" "$curl_big")"
    fi
    echo "ratio batch small-files time ours/curl" \
        "$(ratio "$(column_median "$WORK/small-ours.txt" 1)" "$(column_median "$WORK/small-curl.txt" 1)")"
    # On a loaded machine curl now and then waits a whole second between the server's
    # passive reply and the connect of the data connection (a poll of 1000 ms), which
    # can swell its median several times over; each tool's fastest run shows the two
    # without such waits.
    echo "ratio batch small-files fastest time ours/curl" \
        "$(ratio "$(cut -d' ' -f1 "$WORK/small-ours.txt" | minimum)" \
            "$(cut -d' ' -f1 "$WORK/small-curl.txt" | minimum)")"
    echo "ratio batch small-files 4 sessions time ours/curl" \
        "$(ratio "$(column_median "$WORK/small4-ours.txt" 1)" "$(column_median "$WORK/small-curl.txt" 1)")"
    if [ "$WANT_TLS" = 1 ]; then
        local ours_tls
        ours_tls=$(column_median "$WORK/ftps-ours.txt" 1)
        echo "ratio batch small-files FTPS time ours/curl" \
            "$(ratio "$ours_tls" "$(column_median "$WORK/ftps-curl.txt" 1)")"
        if [ "$have_lftp" = 1 ]; then
            echo "ratio batch small-files FTPS time ours/lftp" \
                "$(ratio "$ours_tls" "$(column_median "$WORK/ftps-lftp.txt" 1)")"
        fi
    fi
    if [ "$MANY_COUNT" -gt 0 ]; then
        echo "ratio batch $(many_label)-files time ours/curl" \
            "$(ratio "$(column_median "$WORK/many-ours.txt" 1)" "$(column_median "$WORK/many-curl.txt" 1)")"
    fi
    echo "maxrss batch $big_label MiB" \
        "$(column_median "$WORK/big-ours.txt" 3 | awk '{ printf "%d", $1 / 1024 + 0.5 }')"
    echo "maxrss batch small-files MiB" \
        "$(column_median "$WORK/small-ours.txt" 3 | awk '{ printf "%d", $1 / 1024 + 0.5 }')"
    echo "stdout batch $big_label KiB $(median <"$WORK/stdout-kib.txt")"
}

main "$@"
