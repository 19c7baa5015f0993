#!/usr/bin/env bash
# Sets up this machine (packages, llama.cpp), builds everything and runs the
# whole test suite. Extra arguments go to ctest (for example -L foundation).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZAREVE_BUILD_DIR:-$here/build}"
bash "$here/scripts/setup.sh"
python3 "$here/scripts/check_layers.py" "$here"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure --timeout 600 "$@"
