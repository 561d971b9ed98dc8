#!/usr/bin/env bash
# Installs what is missing (the tests' set too), builds everything, and runs every
# test (unit, end-to-end, window, package). A missing GoogleTest or Google Benchmark
# fails the configure here rather than leaving their tests out.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DHARVESTER_REQUIRE_TESTS=ON >/dev/null
cmake --build build -j"$(nproc)"
cd build
ctest --output-on-failure -j2 "$@"
