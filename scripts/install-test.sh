#!/usr/bin/env bash
# Installs the Debian package into a scratch root, tries the installed programs there,
# purges it, and checks that nothing of it is left and that the user's files are:
#   scripts/install-test.sh [package.deb]   (default: the one scripts/package.sh wrote)
#
# Why a scratch root and not `dpkg -i`: CI and developers run this as root on a machine
# that others use at the same time. An install into / would put a /usr/bin/quillon in
# front of everyone's PATH, run the machine's man-db and icon-cache triggers, and leave
# the package behind if the test were stopped halfway. Here dpkg unpacks into a folder
# of its own (--instdir) and keeps its records in a database of its own (--admindir),
# which starts as a copy of the machine's, so the package's dependencies are checked
# against what this machine has installed. Nothing under the machine's /usr or
# /var/lib/dpkg changes. The installed programs run from the scratch root with the
# machine's libraries, which are the ones the dependencies name.
#
# The installed `quillon /run:` runs a whole batch as the installed systemd service
# quillon@Demo.service would run it (its working directory, environment and command
# read from the unit) against a real FTP server (pyftpdlib) and a real mail server
# (aiosmtpd) on loopback.
#
# Exit status 0 when every check passed.
set -euo pipefail
cd "$(dirname "$0")/.."
source_root=$(pwd)

deb=${1:-}
if [ -z "$deb" ]; then
  debs=(build-package/quillon_*.deb)
  deb=${debs[0]}
fi
if [ ! -f "$deb" ]; then
  echo "install-test: no package $deb; scripts/package.sh builds it" >&2
  exit 1
fi
deb=$(realpath "$deb")

scripts/setup.sh

python=/usr/bin/python3  # the interpreter Debian installs pyftpdlib and aiosmtpd for
start_timeout_tenths=100 # 10 s for a server to say which port it took
run_timeout=120          # the batch of three small files takes about a second

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillon-install-test.XXXXXX")
instdir=$scratch/root
admindir=$scratch/dpkg
home=$scratch/home
mkdir -p "$instdir" "$admindir/info" "$admindir/updates" "$admindir/triggers" "$home"
cp /var/lib/dpkg/status "$admindir/status"
: >"$admindir/available"

dpkg_scratch() {
  dpkg --instdir="$instdir" --admindir="$admindir" --log=/dev/null --force-not-root \
    --force-script-chrootless "$@"
}
installed() {
  [ "$(dpkg-query --admindir="$admindir" -W -f='${db:Status-Status}' quillon 2>/dev/null)" = installed ]
}

server_pids=()
finish() {
  local status=$? pid
  for pid in "${server_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  exec 9>&- 2>/dev/null || true
  if installed; then dpkg_scratch --purge quillon >/dev/null 2>&1 || true; fi
  rm -rf "$scratch"
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM

passed=0
failed=0
# check <what> <command...>: runs the command, counts and prints the outcome.
check() {
  local what=$1
  shift
  if "$@" >"$scratch/check.out" 2>&1; then
    passed=$((passed + 1))
    echo "  ok    $what"
  else
    failed=$((failed + 1))
    echo "  FAIL  $what"
    sed 's/^/        /' "$scratch/check.out"
  fi
}

version=$(dpkg-deb -f "$deb" Version)
echo "== $deb (version $version) into $instdir"

no_maintainer_scripts() {
  local members
  members=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sort | tr '\n' ' ')
  [ "$members" = "./control ./md5sums " ] || { echo "control members: $members"; return 1; }
}
check "no maintainer scripts: nothing runs at install or purge" no_maintainer_scripts
check "installs, its dependencies met by this machine" dpkg_scratch --install "$deb"
check "dpkg records it as installed" installed

echo "== the installed programs"
bin=$instdir/usr/bin
printed_exactly() { # printed_exactly <expected> <command...>: stdout exactly, stderr empty
  local expected=$1 out err
  shift
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$@" 2>"$scratch/err") || return 1
  err=$(cat "$scratch/err")
  [ "$out" = "$expected" ] && [ -z "$err" ] || { echo "out: $out"; echo "err: $err"; return 1; }
}
check "quillon --version" printed_exactly "quillon $version" "$bin/quillon" --version
check "quillon-config-tool --version" \
  printed_exactly "quillon-config-tool $version" "$bin/quillon-config-tool" --version
help_names_the_manual() { "$bin/quillon" --help | grep -q 'man quillon'; }
check "quillon --help points at the manual" help_names_the_manual

man_page_reads() { # man_page_reads <page>: no warning, and the page's own NAME line
  local page=$instdir/usr/share/man/man1/$1.1.gz out
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>"$scratch/err") || return 1
  [ ! -s "$scratch/err" ] || { cat "$scratch/err"; return 1; }
  grep -Eq "^ +$1 +- " <<<"$out"
}
check "man -l quillon.1.gz" man_page_reads quillon
check "man -l quillon-config-tool.1.gz" man_page_reads quillon-config-tool

service_names_installed_program() {
  grep -qx 'ExecStart=/usr/bin/quillon /run:%i' "$instdir/usr/lib/systemd/user/quillon@.service" &&
    [ -f "$instdir/usr/lib/systemd/user/quillon@.timer" ]
}
check "the systemd user units, naming /usr/bin/quillon" service_names_installed_program
check "the desktop entry validates" \
  desktop-file-validate "$instdir/usr/share/applications/quillon.desktop"
icons_fit_their_folders() { # every icon is a PNG of its folder's size, 48x48 among them
  local png size count=0
  for png in "$instdir"/usr/share/icons/hicolor/*/apps/quillon.png; do
    size=$(basename "$(dirname "$(dirname "$png")")")
    file "$png" | grep -q "PNG image data, ${size/x/ x }," || { file "$png"; return 1; }
    count=$((count + 1))
  done
  [ "$count" -gt 0 ] && [ -f "$instdir/usr/share/icons/hicolor/48x48/apps/quillon.png" ]
}
check "the icons are PNGs of their folders' sizes" icons_fit_their_folders
metainfo_validates() {
  local files=("$instdir"/usr/share/metainfo/*.metainfo.xml)
  [ ${#files[@]} -eq 1 ] && appstreamcli validate --no-net "${files[0]}"
}
check "the AppStream metadata validates" metainfo_validates
doc_files() {
  local doc=$instdir/usr/share/doc/quillon
  [ -f "$doc/copyright" ] &&
    zcat "$doc/changelog.gz" | sed -n 1p | grep -q "^quillon ($version) " &&
    zcat "$doc/README.md.gz" | sed -n 1p | grep -qx '# Quillon'
}
check "README, copyright and changelog in /usr/share/doc/quillon" doc_files

echo "== a batch of the installed quillon against servers on loopback"
# Each server runs until it is killed or its standard input ends. They all read from
# one FIFO that this script holds open, so they end with the script whatever happens.
mkfifo "$scratch/servers-stdin"
exec 9<>"$scratch/servers-stdin"
start_server() { # start_server <name> <script> <args...>; the port goes to <name>_port
  local name=$1 script=$2 i port=""
  shift 2
  PYTHONDONTWRITEBYTECODE=1 "$python" "$source_root/tests/support/peers/$script" "$@" \
    <"$scratch/servers-stdin" >"$scratch/$name.out" 2>"$scratch/$name.log" 9>&- &
  server_pids+=("$!")
  for ((i = 0; i < start_timeout_tenths; i++)); do
    port=$(sed -n 's/^PORT \([0-9][0-9]*\)$/\1/p' "$scratch/$name.out")
    [ -n "$port" ] && break
    kill -0 "${server_pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    echo "install-test: the $name server did not start:" >&2
    cat "$scratch/$name.log" >&2
    exit 1
  fi
  printf -v "${name}_port" '%s' "$port"
}
ftp_home=$scratch/ftp-home
mail_dir=$scratch/mail
outbox=$scratch/outbox
mkdir -p "$ftp_home/upload" "$mail_dir" "$outbox"
ftp_password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
start_server ftp ftp_server.py --home "$ftp_home" --user demo --password "$ftp_password" --quiet
start_server smtp smtp_server.py --maildir "$mail_dir"

# The user of the run: a home of its own, with the variables the user manager gives a
# service; the configuration where quillon@.service looks for it.
as_user() {
  env -i PATH=/usr/bin:/bin HOME="$home" USER=quillon-test LC_ALL=C.UTF-8 \
    XDG_CONFIG_HOME="$home/.config" XDG_STATE_HOME="$home/.local/state" "$@"
}
jobs=$home/.config/quillon/jobs
mkdir -p "$jobs"
chmod 0700 "$home/.config/quillon"
write_configuration() {
  (cd "$jobs" && as_user QUILLON_FTP_PASSWORD="$ftp_password" "$bin/quillon-config-tool" write Demo \
    --ftp-host "127.0.0.1:$ftp_port" --ftp-remote-directory upload --ftp-user demo --passive \
    --local-directory "$outbox" --smtp-host "127.0.0.1:$smtp_port" \
    --smtp-email operator@example.com --smtp-subject "Quillon install test ")
}
check "quillon-config-tool writes the configuration Demo" write_configuration
printf 'first line\r\nsecond line\r\n' >"$outbox/windows text.txt"
head -c 300000 /dev/urandom >"$outbox/archive.bin"
printf 'Nothing to see.\n' >"$outbox/README"

# The run as the user manager would start quillon@Demo.service: its working directory,
# environment and command taken from the installed unit, with the specifiers it uses
# filled in (%i the instance, %E the user's configuration folder), and a DISPLAY of
# the user's desktop that the unit must remove.
unit=$instdir/usr/lib/systemd/user/quillon@.service
service_workdir=""
service_exec=()
service_env=()
service_unset=()
fill_specifiers() {
  local text=${1//%i/Demo}
  text=${text//%E/$home/.config}
  [[ $text != *%* ]] || { echo "a specifier this test does not fill: $1"; return 1; }
  printf '%s' "$text"
}
read_service() {
  local line key value in_service=0 words word
  while IFS= read -r line; do
    case $line in
      '['*']') [ "$line" = "[Service]" ] && in_service=1 || in_service=0; continue ;;
      '' | '#'*) continue ;;
    esac
    [ "$in_service" -eq 1 ] || continue
    key=${line%%=*}
    value=$(fill_specifiers "${line#*=}") || return 1
    read -ra words <<<"$value"
    case $key in
      WorkingDirectory) service_workdir=$value ;;
      ExecStart) service_exec=("${words[@]}") ;;
      Environment) service_env+=("${words[@]}") ;;
      UnsetEnvironment) for word in "${words[@]}"; do service_unset+=(-u "$word"); done ;;
    esac
  done <"$unit"
  [ "$service_workdir" = "$jobs" ] && [ "${service_exec[0]:-}" = /usr/bin/quillon ] ||
    { echo "WorkingDirectory=$service_workdir ExecStart=${service_exec[*]}"; return 1; }
}
check "quillon@Demo.service runs /usr/bin/quillon in ~/.config/quillon/jobs" read_service
run_batch() {
  local status=0
  (cd "$service_workdir" && as_user DISPLAY=:9999 env "${service_unset[@]}" "${service_env[@]}" \
    timeout "$run_timeout" "$instdir${service_exec[0]}" "${service_exec[@]:1}" 9>&-) \
    >"$scratch/run.log" 2>"$scratch/run.err" || status=$?
  [ "$status" -eq 0 ] || { echo "exit status $status"; tail -20 "$scratch/run.log" "$scratch/run.err"; return 1; }
}
check "its command, run so, ends with status 0" run_batch
# Nothing on standard error: no error box, and no notice of a display it tried to reach.
quiet_on_standard_error() { [ ! -s "$scratch/run.err" ] || { cat "$scratch/run.err"; return 1; }; }
check "the run wrote nothing to standard error" quiet_on_standard_error
every_file_arrived() {
  local f name
  for f in "$outbox"/*; do
    name=$(basename "$f")
    cmp "$f" "$ftp_home/upload/$name" || return 1
  done
}
check "every file arrived byte for byte" every_file_arrived
report_arrived() {
  [ -f "$mail_dir/1.eml" ] && grep -q '^FTP Transfers successfully completed at ' "$mail_dir/1.eml" ||
    { ls "$mail_dir"; tail -20 "$scratch/run.log"; return 1; }
}
check "the report arrived and says the batch succeeded" report_arrived

echo "== purge"
# A file of the user's state beside the configuration and the key the run made: purging
# the package must leave every one of them as it was.
mkdir -p "$home/.local/state/quillon/unsent"
printf 'a report kept by an earlier run\n' >"$home/.local/state/quillon/unsent/Demo-earlier"
chmod 0600 "$home/.local/state/quillon/unsent/Demo-earlier"
snapshot_home() {
  (cd "$home" && find . -printf '%p %m %s\n' | sort && find . -type f -exec sha256sum {} + | sort)
}
snapshot_home >"$scratch/home.before"
check "the user's key was made by the run's configuration" test -f "$home/.config/quillon/key"
check "purges" dpkg_scratch --purge quillon
not_installed() { ! installed; }
check "dpkg no longer knows it" not_installed
nothing_left() {
  local left
  left=$(find "$instdir" -mindepth 1)
  [ -z "$left" ] || { echo "left behind:"; echo "$left"; return 1; }
}
check "no file or folder of the package is left" nothing_left
home_untouched() { snapshot_home | diff "$scratch/home.before" -; }
check "the user's configurations, key and state are untouched" home_untouched

echo "install-test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
