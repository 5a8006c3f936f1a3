#!/usr/bin/env bash
# Checks one manual page as man and lintian read it: groff with every warning on, man
# with its warnings (the way lintian calls it), and lexgrog, which must find the NAME
# line that whatis and apropos show. Any warning fails.
#   check_manual_page.sh <page>
set -euo pipefail
page=$1
warnings=$(
  {
    groff -ww -man -t -z "$page"
    LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" >/dev/null
  } 2>&1
)
if [ -n "$warnings" ]; then
  printf '%s: warnings:\n%s\n' "$page" "$warnings" >&2
  exit 1
fi
if ! lexgrog "$page" >/dev/null; then
  echo "$page: lexgrog finds no NAME section" >&2
  exit 1
fi
echo "$page: no warnings; $(lexgrog "$page")"
