#!/usr/bin/env bash
# The whole batch on this machine, from nothing: sets the machine up, builds, starts a
# real FTP server (pyftpdlib) and a real mail server (aiosmtpd) on free loopback ports,
# writes a configuration named Demo for them, puts a few files into a local directory,
# runs `build/quillon /run:Demo` without a display, and shows what arrived: the files
# on the server, compared by checksum with the originals, and the report as received.
#
#   scripts/demo.sh            everything in a fresh temporary directory, removed after
#   scripts/demo.sh --keep     keep that directory to look around afterwards
#   scripts/demo.sh --tls      the same over explicit FTPS (ftpes://) and STARTTLS
#                              (starttls://): both servers get a self-signed certificate
#                              made for the run, which quillon-config-tool trust shows
#                              and trusts on purpose before the batch
#   scripts/demo.sh --ipv6     both servers on the IPv6 loopback ::1, reached as
#                              "[::1]:port" (combines with --tls)
#
# Exit status 0 when every file arrived intact and the report was received.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

keep=0
tls=0
ipv6=0
for arg in "$@"; do
  case "$arg" in
    --keep) keep=1 ;;
    --tls) tls=1 ;;
    --ipv6) ipv6=1 ;;
    *) echo "usage: scripts/demo.sh [--keep] [--tls] [--ipv6]" >&2; exit 2 ;;
  esac
done

# The servers' loopback address, and the same as a host setting writes it.
server_address=127.0.0.1
server_host=127.0.0.1
if [ "$ipv6" -eq 1 ]; then
  if ! ip -6 addr show dev lo 2>/dev/null | grep -q 'inet6 ::1/'; then
    echo "demo: this machine has no IPv6 loopback (::1); --ipv6 needs one" >&2
    exit 1
  fi
  server_address=::1
  server_host='[::1]'
fi

python=/usr/bin/python3  # the interpreter Debian installs pyftpdlib and aiosmtpd for
start_timeout_tenths=100 # 10 s for a server to say which port it took

step() { printf '\n== %s\n' "$*"; }

step "Setting up and building"
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default

demo=$(mktemp -d "${TMPDIR:-/tmp}/quillon-demo.XXXXXX")
server_pids=()

stop_servers() {
  local pid
  for pid in "${server_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  server_pids=()
}

finish() {
  local status=$?
  stop_servers
  exec 9>&- 2>/dev/null || true
  if [ "$keep" -eq 1 ]; then
    echo "demo directory kept: $demo"
  else
    rm -rf "$demo"
  fi
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM

# Each server runs until it is killed or its standard input ends. They all read from
# one FIFO that this script holds open, so they end with the script whatever happens.
mkfifo "$demo/servers-stdin"
exec 9<>"$demo/servers-stdin"

# start_server <name> <script> <args...>: starts it in the background, records its PID,
# and waits for its "PORT <n>" line; the port goes to the variable <name>_port.
start_server() {
  local name=$1 script=$2
  shift 2
  PYTHONDONTWRITEBYTECODE=1 "$python" "$root/tests/support/peers/$script" "$@" \
    <"$demo/servers-stdin" >"$demo/$name.out" 2>"$demo/$name.log" 9>&- &
  server_pids+=("$!")
  local i port=""
  for ((i = 0; i < start_timeout_tenths; i++)); do
    port=$(sed -n 's/^PORT \([0-9][0-9]*\)$/\1/p' "$demo/$name.out")
    [ -n "$port" ] && break
    if ! kill -0 "${server_pids[-1]}" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if [ -z "$port" ]; then
    echo "demo: the $name server did not start:" >&2
    cat "$demo/$name.log" >&2
    exit 1
  fi
  printf -v "${name}_port" '%s' "$port"
}

step "Starting the servers"
ftp_home="$demo/ftp-home"
mail_dir="$demo/mail"
mkdir -p "$ftp_home/upload" "$mail_dir"
ftp_password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
ftp_tls_args=()
smtp_tls_args=()
ftp_scheme=""
smtp_scheme=""
if [ "$tls" -eq 1 ]; then
  # One self-signed certificate for the loopback address serves both servers; nothing
  # trusts it until the user says so below.
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$server_address" \
    -addext "subjectAltName=IP:$server_address" -keyout "$demo/key.pem" -out "$demo/cert.pem" \
    >/dev/null 2>&1
  ftp_tls_args=(--tls-cert "$demo/cert.pem" --tls-key "$demo/key.pem")
  smtp_tls_args=(--tls starttls --cert "$demo/cert.pem" --key "$demo/key.pem")
  ftp_scheme="ftpes://"
  smtp_scheme="starttls://"
fi
start_server ftp ftp_server.py --home "$ftp_home" --user demo --password "$ftp_password" --quiet \
  --host "$server_address" "${ftp_tls_args[@]}"
start_server smtp smtp_server.py --maildir "$mail_dir" --host "$server_address" \
  "${smtp_tls_args[@]}"
echo "FTP server (pyftpdlib) on $server_host:$ftp_port, PID ${server_pids[0]}"
echo "mail server (aiosmtpd) on $server_host:$smtp_port, PID ${server_pids[1]}"

step "Writing the configuration Demo and the files to send"
job_dir="$demo/job"
outbox="$demo/outbox"
mkdir -p "$job_dir" "$outbox"
# The passwords of configuration files are protected with a per-user key; the demo
# keeps its key in its own directory instead of the user's.
export XDG_CONFIG_HOME="$demo/config-home"
QUILLON_FTP_PASSWORD="$ftp_password" build/quillon-config-tool write "$job_dir/Demo" \
  --ftp-host "${ftp_scheme}$server_host:$ftp_port" --ftp-remote-directory upload --ftp-user demo \
  --passive --local-directory "$outbox" \
  --smtp-host "${smtp_scheme}$server_host:$smtp_port" --smtp-email "operator@example.com" \
  --smtp-subject "Quillon demo upload "
build/quillon-config-tool show "$job_dir/Demo" | sed 's/^/  /'

if [ "$tls" -eq 1 ]; then
  step "Trusting the servers' self-signed certificate on purpose"
  echo yes | build/quillon-config-tool trust "$server_host:$ftp_port" --explicit | sed 's/^/  /'
  echo yes | build/quillon-config-tool trust "$server_host:$smtp_port" --starttls | sed 's/^/  /'
fi

printf 'first line\r\nsecond line\r\n' >"$outbox/windows text.txt"
head -c 300000 /dev/urandom >"$outbox/archive.bin"
printf 'Nothing to see.\n' >"$outbox/README"
printf 'not uploaded: hidden\n' >"$outbox/.hidden"
mkdir -p "$outbox/subdirectory"
printf 'not uploaded: in a subdirectory\n' >"$outbox/subdirectory/inner.txt"
ls -lA "$outbox" | sed 's/^/  /'

step "Running build/quillon /run:Demo without a display"
# Headless, the program writes every line of its log list to standard output: the FTP
# conversation, one "Transferred n bytes" line per block sent, and one line per
# completed request of the report's SMTP conversation.
status=0
(cd "$job_dir" && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen \
  "$root/build/quillon" /run:Demo 9>&-) >"$demo/run.log" || status=$?
progress_lines=$(grep -c '^Transferred [0-9]* bytes$' "$demo/run.log" || true)
grep -v '^Transferred [0-9]* bytes$' "$demo/run.log" | sed 's/^/  /'
echo "  ($progress_lines progress lines \"Transferred n bytes\" not shown)"
echo "exit status: $status"

step "Files on the FTP server, compared with the originals"
ok=1
for f in "$outbox"/*; do
  [ -f "$f" ] || continue
  name=$(basename "$f")
  local_sum=$(sha256sum <"$f" | cut -d' ' -f1)
  if [ -f "$ftp_home/upload/$name" ]; then
    remote_sum=$(sha256sum <"$ftp_home/upload/$name" | cut -d' ' -f1)
  else
    remote_sum="(missing)"
  fi
  if [ "$local_sum" = "$remote_sum" ]; then verdict="identical"; else verdict="DIFFERENT"; ok=0; fi
  printf '  %-20s %s  %s\n' "$name" "${remote_sum:0:16}" "$verdict"
done
echo "  on the server: $(cd "$ftp_home/upload" && ls -A | tr '\n' ' ')"

step "The report as the mail server received it"
if [ -f "$mail_dir/1.eml" ]; then
  echo "  envelope: $(cat "$mail_dir/1.json")"
  sed 's/\r$//; s/^/  | /' "$mail_dir/1.eml"
  echo
else
  echo "  no report arrived"
  ok=0
fi

if [ "$ok" -eq 1 ] && [ "$status" -eq 0 ]; then
  step "Demo complete: every file arrived intact and the report was received"
else
  step "Demo FAILED"
  exit 1
fi
