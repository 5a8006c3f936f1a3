#!/usr/bin/env bash
# Attachment benchmark: TSmtpCli sending one message with a 10 MiB file attached
# against Python's smtplib sending the same message (the text and the file in Base64),
# both to the same aiosmtpd on loopback, taking turns run by run; medians of BENCH_RUNS
# runs (default 5). Each side times itself from the connect (Python: from building the
# message) to the end of QUIT, so neither pays for starting its process. Only the ratio
# within one run counts. The file as aiosmtpd received it from us is checked with
# Python's email package.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD_DIR:-$ROOT/build-bench}
BENCH_USER=unused
WORK=$(mktemp -d)
BENCH_SMTP_PORT=${BENCH_SMTP_PORT:-32525}
RUNS=${BENCH_RUNS:-5}
# shellcheck source=bench/bench_common.sh
source "$ROOT/bench/bench_common.sh"
trap bench_cleanup EXIT

install_packages
build_targets quillon_attachment_bench
machine_line

FILE=$WORK/attachment.bin
head -c $((10 * 1024 * 1024)) /dev/urandom >"$FILE"

# The server ends with the script too: its standard input is a pipe only we hold.
mkfifo "$WORK/server.in"
exec 3<>"$WORK/server.in"
/usr/bin/python3 "$ROOT/tests/support/peers/smtp_server.py" --maildir "$WORK/mail" \
    --port "$BENCH_SMTP_PORT" <&3 >"$WORK/server.out" 2>"$WORK/server.log" &
SERVER_PIDS+=($!)
wait_port "$BENCH_SMTP_PORT" || { log "aiosmtpd did not start"; cat "$WORK/server.log" >&2; exit 1; }

ours() { "$BUILD/bench/quillon_attachment_bench" 127.0.0.1 "$BENCH_SMTP_PORT" "$FILE"; }
python() { /usr/bin/python3 "$ROOT/bench/attachment_send.py" 127.0.0.1 "$BENCH_SMTP_PORT" "$FILE"; }

: >"$WORK/ours"
: >"$WORK/python"
for run in $(seq 1 "$RUNS"); do
    o=$(ours | awk '/^seconds/ { print $2 }')
    p=$(python | awk '/^seconds/ { print $2 }')
    [ -n "$o" ] && [ -n "$p" ] || { log "run $run failed"; exit 1; }
    echo "$o" >>"$WORK/ours"
    echo "$p" >>"$WORK/python"
    log "run $run: ours $o s, python $p s"
done

# Every message arrived; ours (the odd ones) carries the file byte for byte.
received=$(find "$WORK/mail" -name '*.eml' | wc -l)
[ "$received" -eq $((2 * RUNS)) ] || { log "$received of $((2 * RUNS)) messages arrived"; exit 1; }
/usr/bin/python3 - "$WORK/mail/1.eml" "$FILE" <<'PY'
import email, email.policy, sys
message = email.message_from_bytes(open(sys.argv[1], "rb").read(), policy=email.policy.default)
parts = list(message.iter_attachments())
if len(parts) != 1 or parts[0].get_payload(decode=True) != open(sys.argv[2], "rb").read():
    sys.exit("bench: the attachment did not arrive intact")
PY

OURS=$(median <"$WORK/ours")
PYTHON=$(median <"$WORK/python")
echo "attachment 10MiB seconds $OURS"
echo "attachment 10MiB python seconds $PYTHON"
echo "ratio attachment time ours/python $(ratio "$OURS" "$PYTHON")"
