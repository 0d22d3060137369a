#!/usr/bin/env bash
# Times PropertyList::parse against libplist's plist_from_bin (the reader it wraps) and
# Python's plistlib on the same bytes, for the 1 MiB record sample and the flat
# preferences domain, in interleaved rounds so that the machine's load falls on all
# sides alike. Each round gives one mean time per side; the summary shows min, median
# and max over the rounds for every side, and of the per-round ratio to libplist.
# Usage: compare.sh [rounds (default 9)] [path/to/kl_bench_plist]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
rounds="${1:-9}"
bench="${2:-$root/build-bench/bench/plist/kl_bench_plist}"
[ -x "$bench" ] || { echo "no benchmark program at $bench (build with -DKEYLOOMS_BUILD_BENCH=ON)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$bench" --write-sample="$work/sample.plist"
"$bench" --write-domain="$work/domain.plist"

python3 - "$bench" "$work" "$rounds" <<'PY'
import json, plistlib, statistics, subprocess, sys, timeit
bench, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
documents = [("sample", "BinaryParse1MiB", "LibplistFromBin1MiB", "sample.plist"),
             ("flat domain", "BinaryParseFlatDomain", "LibplistFromBinFlatDomain", "domain.plist")]

def run(name):
    out = subprocess.run([bench, f"--benchmark_filter=^{name}$", "--benchmark_min_time=0.5",
                          "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
    b = json.loads(out)["benchmarks"][0]
    return b["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]

def python_ms(data):
    number = 5
    return timeit.timeit(lambda: plistlib.loads(data), number=number) / number * 1e3

times = {doc[0]: {"ours": [], "libplist": [], "plistlib": []} for doc in documents}
for r in range(rounds):
    for label, ours, libplist, file in documents:
        data = open(f"{work}/{file}", "rb").read()
        times[label]["ours"].append(run(ours))
        times[label]["libplist"].append(run(libplist))
        times[label]["plistlib"].append(python_ms(data))

def line(name, values, unit):
    return f"  {name:<24} min {min(values):7.2f}  median {statistics.median(values):7.2f}  max {max(values):7.2f} {unit}"

for label, _, _, file in documents:
    t = times[label]
    size = len(open(f"{work}/{file}", "rb").read())
    print(f"{label}: {size} bytes, {rounds} interleaved rounds")
    print(line("PropertyList::parse", t["ours"], "ms"))
    print(line("libplist plist_from_bin", t["libplist"], "ms"))
    print(line("plistlib.loads", t["plistlib"], "ms"))
    print(line("ours / libplist", [a / b for a, b in zip(t["ours"], t["libplist"])], "x"))
    print(line("ours / plistlib", [a / b for a, b in zip(t["ours"], t["plistlib"])], "x"))
PY
