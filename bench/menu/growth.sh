#!/usr/bin/env bash
# Times flattening and indexing of the 20k and 200k item trees (titles shared between
# menus, and all different) and the 10,000 look-ups, in interleaved rounds so that the
# machine's load falls on both sizes alike. Each round runs every case three times and
# keeps the median; the summary shows min, median and max over the rounds for every case,
# and of the per-round growth from 20k to 200k items.
# Usage: growth.sh [rounds (default 9)] [path/to/kl_bench_menu]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
rounds="${1:-9}"
bench="${2:-$root/build-bench/bench/menu/kl_bench_menu}"
[ -x "$bench" ] || { echo "no benchmark program at $bench (build with -DKEYLOOMS_BUILD_BENCH=ON)" >&2; exit 1; }

python3 - "$bench" "$rounds" <<'PY'
import collections, json, statistics, subprocess, sys
bench, rounds = sys.argv[1], int(sys.argv[2])
cases = "^(FlattenAndIndex/items:(20000|200000)/unique:[01]|PathAndLeafLookUps)$"
times = collections.defaultdict(list)
for r in range(rounds):
    out = subprocess.run([bench, f"--benchmark_filter={cases}", "--benchmark_repetitions=3",
                          "--benchmark_enable_random_interleaving=true", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    runs = collections.defaultdict(list)
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "iteration":
            runs[b["run_name"]].append(b["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]])
    for name, values in runs.items():
        times[name].append(statistics.median(values))

def line(name, values, unit):
    return f"  {name:<40} min {min(values):7.2f}  median {statistics.median(values):7.2f}  max {max(values):7.2f} {unit}"

print(f"{rounds} interleaved rounds")
for name in sorted(times):
    print(line(name, times[name], "ms"))
for unique in ("0", "1"):
    small, large = (times[f"FlattenAndIndex/items:{n}/unique:{unique}"] for n in (20000, 200000))
    print(line(f"growth 20k to 200k, unique:{unique}", [b / a for a, b in zip(small, large)], "x"))
PY
