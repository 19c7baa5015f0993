#!/usr/bin/env bash
# Sets up this machine, builds Zareve Veduri and runs it. Arguments go to the program.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZAREVE_BUILD_DIR:-$here/build}"
bash "$here/scripts/setup.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target zareve-veduri
if [ $# -eq 0 ]; then set -- --version; fi
exec "$build/DedavaApp/zareve-veduri" "$@"
