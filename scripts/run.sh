#!/usr/bin/env bash
# Sets up this machine, builds Zareve Veduri and opens its window. Arguments
# go to the program (a developer command such as --version runs without a window).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZAREVE_BUILD_DIR:-$here/build}"
bash "$here/scripts/setup.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target zareve-veduri
exec "$build/bin/zareve-veduri" "$@"
