#!/usr/bin/env bash
# Installs what building and running need (not what the tests add), builds the
# one program the demo runs, and runs the headless search against the bundled
# demo site. Result.txt lands in the current directory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target harvester
"$root/build/harvester" demo "$@"
