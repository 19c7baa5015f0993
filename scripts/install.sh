#!/usr/bin/env bash
# Builds Zareve Veduri and installs it under PREFIX (default ~/.local): the
# program and its speech helper, the desktop entry, the session package's
# type, the icon and the open-source notices; then refreshes the desktop's
# caches it can. Usage: scripts/install.sh [PREFIX]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZAREVE_BUILD_DIR:-$here/build}"
prefix="${1:-$HOME/.local}"
case "$prefix" in
  /*) ;;
  *) prefix="$(pwd)/$prefix" ;;
esac

log() { printf 'install: %s\n' "$*" >&2; }

# ZAREVE_SKIP_BUILD=1 installs what the build folder already holds.
if [ -z "${ZAREVE_SKIP_BUILD:-}" ]; then
  bash "$here/scripts/setup.sh"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$(nproc)" --target \
    zareve-veduri murmo-speech murmo_speech_speechlm murmo_speech_asr zareve-desktop-files-written dezuza_licenses
fi
log "installing into $prefix"
cmake --install "$build" --prefix "$prefix"

# The caches the desktop reads; each is refreshed when its tool is here.
if command -v update-mime-database >/dev/null 2>&1; then
  update-mime-database "$prefix/share/mime"
else
  log "update-mime-database not found (Debian package shared-mime-info): the session type is known after the next refresh"
fi
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database -q "$prefix/share/applications"
else
  log "update-desktop-database not found (Debian package desktop-file-utils): the file manager learns of the program later"
fi
if command -v gtk-update-icon-cache >/dev/null 2>&1 && [ -f "$prefix/share/icons/hicolor/index.theme" ]; then
  gtk-update-icon-cache -q -t -f "$prefix/share/icons/hicolor" || true
fi
log "done: $prefix/bin/zareve-veduri"
