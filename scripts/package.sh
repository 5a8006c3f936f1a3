#!/usr/bin/env bash
# Builds the Debian package of Quillon and checks it with lintian:
#   scripts/package.sh    writes build-package/quillon_<version>_<arch>.deb and says where
# The programs are built in build-package/ with Debian's own build flags (hardening
# included), the package is made by CPack from the install rules (packaging/), and its
# dependencies are the shared libraries the programs link, as dpkg-shlibdeps finds them.
# Fails when lintian finds an error; the warnings that remain are explained in
# packaging/debian_package.cmake. scripts/install-test.sh installs the package into a
# scratch root and tries it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
# QUILLON_WERROR=ON (.ci/run) makes a compiler warning under these flags an error too.
cmake --preset package -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DQUILLON_WERROR="${QUILLON_WERROR:-OFF}" >/dev/null
cmake --build --preset package

rm -f build-package/quillon_*.deb
if ! (cd build-package && cpack -G DEB >cpack.log 2>&1); then
  cat build-package/cpack.log >&2
  echo "package: cpack failed" >&2
  exit 1
fi
debs=(build-package/quillon_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "package: cpack made no single quillon_*.deb" >&2
  exit 1
fi
deb=${debs[0]}

echo "== lintian $deb"
lintian --fail-on error --display-info "$deb"
echo "package: $deb"
