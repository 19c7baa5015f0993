#!/usr/bin/env bash
# Builds Zareve Veduri and installs it under PREFIX (default ~/.local): the
# program and its speech helper, the desktop entry, the session package's
# type, the icon and the open-source notices; then refreshes the desktop's
# caches it can. Installed for the user (into ~/.local), the entry, the type
# and the icon go into the user's data folder, where the desktop looks for
# them: XDG_DATA_HOME when it is an absolute path (as the program and
# setup.sh take it), ~/.local/share otherwise; under any other PREFIX into
# PREFIX/share. Usage: scripts/install.sh [PREFIX]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZAREVE_BUILD_DIR:-$here/build}"
prefix="${1:-$HOME/.local}"
case "$prefix" in
  /*) ;;
  *) prefix="$(pwd)/$prefix" ;;
esac
while [ "$prefix" != "/" ] && [ "${prefix%/}" != "$prefix" ]; do prefix="${prefix%/}"; done

log() { printf 'install: %s\n' "$*" >&2; }

# The base-directory rules ignore a relative value; so do the desktop's
# tools that run here.
case "${XDG_DATA_HOME:-}" in
  /*) ;;
  *) unset XDG_DATA_HOME ;;
esac
if [ "$prefix" = "$HOME/.local" ]; then
  data="${XDG_DATA_HOME:-$HOME/.local/share}"
else
  data="$prefix/share"
fi

# ZAREVE_SKIP_BUILD=1 installs what the build folder already holds.
if [ -z "${ZAREVE_SKIP_BUILD:-}" ]; then
  bash "$here/scripts/setup.sh"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$(nproc)" --target \
    zareve-veduri murmo-speech murmo_speech_speechlm murmo_speech_asr zareve-desktop-files-written dezuza_licenses
fi
log "installing into $prefix"
cmake --install "$build" --prefix "$prefix" --component Unspecified
# The desktop's files go into the data folder in the layout the desktop
# reads, written by the program that makes them: each whole before it is put
# in place, never through a link, a FIFO or a device at its name (refused in
# words), and nothing changed when one of them cannot be written.
log "installing the desktop entry, the session type and the icon into $data"
mkdir -p "$data"
"$build/Zadade_Dezuza/app/zareve-desktop-files" --data-folder "$data"

# The caches the desktop reads; each is refreshed when its tool is here.
if command -v update-mime-database >/dev/null 2>&1; then
  update-mime-database "$data/mime"
else
  log "update-mime-database not found (Debian package shared-mime-info): the session type is known after the next refresh"
fi
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database -q "$data/applications"
else
  log "update-desktop-database not found (Debian package desktop-file-utils): the file manager learns of the program later"
fi
if command -v gtk-update-icon-cache >/dev/null 2>&1 && [ -f "$data/icons/hicolor/index.theme" ]; then
  gtk-update-icon-cache -q -t -f "$data/icons/hicolor" || true
fi
log "done: $prefix/bin/zareve-veduri"
