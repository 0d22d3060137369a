#!/usr/bin/env bash
# Sets everything up, builds and runs every test with CTest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" -DKEYLOOMS_BUILD_TESTS=ON
cd "$build"
ctest --output-on-failure -j "${JOBS:-$(nproc)}" --timeout 300
