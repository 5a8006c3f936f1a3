# The Debian package, made by `cpack -G DEB` in the build folder (scripts/package.sh):
# quillon_<version>_<arch>.deb, a native package whose version is the project's. Its
# dependencies are the shared libraries the two programs link, as dpkg-shlibdeps
# finds them. It has no maintainer scripts: nothing runs at install or removal, so a
# purge removes exactly the files listed here and never reaches into a home folder,
# where the configurations, the password key, the trusted certificates and the unsent
# reports are the user's own.
#
# lintian (run by scripts/package.sh) reports no error and no warning. Its notes (I:)
# that stay, and why:
# - binary-has-unneeded-section .comment: CPack strips with a plain `strip`, which keeps
#   the compiler's version note; a few dozen bytes, nothing to run or load.
# - hardening-no-fortify-functions on quillon-config-tool: it is built with
#   -D_FORTIFY_SOURCE=2 like quillon (scripts/package.sh), but none of its calls of
#   memcpy, memmove and memset writes into an object whose size the compiler knows, so
#   none became a checked call for lintian to find.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quillon maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unattended FTP upload batches with a mailed report")
# The extended description as dpkg shows it: CPack writes each line as it stands.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Quillon uploads the files of one local directory to a directory on an FTP\n"
  "server as an unattended batch, usually started every night by cron or a\n"
  "systemd timer, and mails a report of each batch: either that every transfer\n"
  "succeeded, or the list of what failed.\n"
  "\n"
  "Its named job configurations are made in a small desktop editor or with\n"
  "quillon-config-tool. A batch runs with or without a display. FTP over TLS\n"
  "and reports over STARTTLS or SMTPS are chosen in the configuration, with\n"
  "the servers' certificates checked.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLON_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUILLON_HOMEPAGE}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# TLS servers are checked against the system's trust store.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ca-certificates)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# The install runs with the real prefix and a staging root (DESTDIR), so the systemd
# service names /usr/bin/quillon, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
