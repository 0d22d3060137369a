#!/usr/bin/env bash
# Builds the benchmarks into build-bench/ and runs each of them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
BUILD_DIR="$root/build-bench" "$root/scripts/build.sh" -DKEYLOOMS_BUILD_BENCH=ON -DKEYLOOMS_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
for b in "$root"/build-bench/bench/*/kl_bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
