#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ (override with BUILD_DIR).
# Run one with, for example (new inputs go to the first folder, the seeds stay as they are):
#   mkdir -p /tmp/plist-corpus && build-fuzz/tests/platform/plist/kl_fuzz_platform_plist \
#     -max_total_time=60 /tmp/plist-corpus tests/fixtures/plist/corpus
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh" --fuzz
CC=clang CXX=clang++ BUILD_DIR="${BUILD_DIR:-$root/build-fuzz}" \
  "$root/scripts/build.sh" -DKEYLOOMS_BUILD_FUZZ=ON -DKEYLOOMS_BUILD_TESTS=ON "$@"
