#!/usr/bin/env bash
# Times the property-list reader and Python's plistlib on the same 1 MiB binary file
# and prints the ratio. Usage: compare_plistlib.sh [path/to/kl_bench_plist]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bench="${1:-$root/build-bench/bench/plist/kl_bench_plist}"
[ -x "$bench" ] || { echo "no benchmark program at $bench (build with -DKEYLOOMS_BUILD_BENCH=ON)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$bench" --write-sample="$work/sample.plist"
"$bench" --benchmark_filter='^BinaryParse1MiB$' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$work/ours.json"

python3 - "$work/sample.plist" "$work/ours.json" <<'PY'
import json, plistlib, sys, timeit
data = open(sys.argv[1], "rb").read()
ours = json.load(open(sys.argv[2]))
median = [b for b in ours["benchmarks"] if b.get("aggregate_name") == "median"][0]
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[median["time_unit"]]
ours_ms = median["real_time"] * scale
runs = 10
python_ms = min(timeit.repeat(lambda: plistlib.loads(data), number=runs, repeat=5)) / runs * 1e3
print(f"file: {len(data)} bytes")
print(f"PropertyList::parse: {ours_ms:.2f} ms (median)")
print(f"plistlib.loads:      {python_ms:.2f} ms (best)")
print(f"ratio plistlib/ours: {python_ms / ours_ms:.2f} (above 1 means ours is faster)")
PY
