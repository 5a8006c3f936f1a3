#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests and the demo need and
# the machine does not have yet. Quiet and quick when nothing is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config clang-format
  clang libclang-rt-14-dev
  qt6-base-dev qt6-qpa-plugins fonts-dejavu-core
  zlib1g-dev libssl-dev
  libgtest-dev libgmock-dev
  python3 python3-pyftpdlib python3-openssl python3-aiosmtpd vsftpd
  # the editor's tests on a real X server, which xdotool types into
  xvfb xauth xdotool
  # the benchmarks: the peer tools, GNU time, socket counts
  curl lftp time iproute2 passwd
  # the Debian package (scripts/package.sh) and its checks: the manual pages, the desktop
  # entry, the AppStream metadata, lintian, and the install test
  dpkg-dev lintian groff-base man-db desktop-file-utils appstream file
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
