#!/usr/bin/env bash
# Draws every window of the program into PNG files, as a user sees them, with example
# contents: the editor on both pages (and as it first opens, with nothing listed), the
# name dialog, Help on its three pages, About, and the status window folded and
# unfolded. The windows are drawn offscreen, so no display is needed; the drawing is
# the program's own.
#
#   scripts/screenshots.sh             into build/screenshots/
#   scripts/screenshots.sh <folder>    into <folder> (made when missing)
#   scripts/screenshots.sh --docs      also copies the editor and the status window
#                                      into docs/, the pictures the README shows
#
# Prints the folder it wrote into. Nothing is loaded or saved: the list file is looked
# for in an empty temporary configuration home.
set -euo pipefail
cd "$(dirname "$0")/.."

docs=0
folder=build/screenshots
for argument in "$@"; do
  case "$argument" in
    --docs) docs=1 ;;
    *) folder=$argument ;;
  esac
done

scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target quillon-screenshots >/dev/null

QT_QPA_PLATFORM=offscreen build/quillon-screenshots "$folder" 2>/dev/null

if [ "$docs" -eq 1 ]; then
  mkdir -p docs
  cp "$folder/editor-ftp.png" docs/editor.png
  cp "$folder/status-unfolded.png" docs/status-window.png
  echo "copied docs/editor.png and docs/status-window.png"
fi
echo "screenshots in $(cd "$folder" && pwd)"
