#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ (override with BUILD_DIR).
# Run one with, for example: build-fuzz/tests/platform/plist/kl_fuzz_platform_plist -max_total_time=60
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh" --fuzz
CC=clang CXX=clang++ BUILD_DIR="${BUILD_DIR:-$root/build-fuzz}" \
  "$root/scripts/build.sh" -DKEYLOOMS_BUILD_FUZZ=ON -DKEYLOOMS_BUILD_TESTS=ON "$@"
