#!/usr/bin/env bash
# Sets everything up, builds and runs every test with CTest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
# CI keeps the tree free of warnings.
werror=OFF
[ -n "${CI:-}" ] && werror=ON
"$root/scripts/build.sh" -DKEYLOOMS_BUILD_TESTS=ON -DKEYLOOMS_WERROR="$werror"
cd "$build"
ctest --output-on-failure -j "${JOBS:-$(nproc)}" --timeout 300
