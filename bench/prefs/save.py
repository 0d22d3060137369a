#!/usr/bin/env python3
"""One edit saved into a 2,000-entry domain: the save as it is (the shortcuts synced, the
program's counters coalesced into the next turn's unsynced write) against the reference
that syncs the counters with every save, and the save with the change notice's content
built as the D-Bus centre builds it (the XML property list it sends). Interleaved rounds;
each round runs the cases three times in random order and keeps the medians. Prints min/median/max of wall and CPU
time per save for each case and of the per-round ratio, once with the account on the disk
(TMPDIR as it is) and once on tmpfs (/dev/shm, where a sync costs nothing, so what is left
is the work itself), and the fsync calls per save counted with strace.

    bench/prefs/save.py BUILD_DIR [ROUNDS (default 9)]
"""
import collections, json, os, re, shutil, statistics, subprocess, sys, tempfile

build = os.path.abspath(sys.argv[1])
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
bench = os.path.join(build, "bench/prefs/kl_bench_prefs")
if not os.access(bench, os.X_OK):
    sys.exit(f"no benchmark program at {bench} (build with -DKEYLOOMS_BUILD_BENCH=ON)")
NEW, REF = "BM_StoreSaveKeylooms", "BM_StoreSaveKeyloomsSyncingCounters"
# The save with the change notice's XML built, as the running program posts it.
NOTICE = "BM_StoreSaveKeyloomsWithNotice"
UNIT = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def run(tmp):
    env = dict(os.environ, TMPDIR=tmp)
    times = collections.defaultdict(list)
    for _ in range(rounds):
        out = subprocess.run([bench, f"--benchmark_filter=^({NEW}|{REF}|{NOTICE})$", "--benchmark_repetitions=3",
                              "--benchmark_enable_random_interleaving=true", "--benchmark_format=json"],
                             check=True, capture_output=True, text=True, env=env).stdout
        runs = collections.defaultdict(list)
        for b in json.loads(out)["benchmarks"]:
            if b.get("run_type") == "iteration":
                u = UNIT[b["time_unit"]]
                runs[(b["run_name"], "wall")].append(b["real_time"] * u)
                runs[(b["run_name"], "cpu")].append(b["cpu_time"] * u)
        for key, values in runs.items():
            times[key].append(statistics.median(values))
    return times


def line(name, values, unit):
    return f"  {name:<44} min {min(values):7.3f}  median {statistics.median(values):7.3f}  max {max(values):7.3f} {unit}"


def fsyncs(name):
    log = tempfile.mktemp(prefix="kl-save-strace-")
    subprocess.run(["strace", "-f", "-qq", "-e", "trace=fsync,fdatasync,sync_file_range", "-o", log, bench,
                    f"--benchmark_filter=^{name}/counted/"], check=True, capture_output=True)
    with open(log) as f:
        count = sum(1 for l in f if re.search(r"\b(fsync|fdatasync|sync_file_range)\(", l))
    os.remove(log)
    return count / 50


places = [("disk", tempfile.gettempdir())]
if os.path.isdir("/dev/shm"):
    places.append(("tmpfs", "/dev/shm"))
print(f"one edit saved into a 2,000-entry domain, {rounds} interleaved rounds")
for place, tmp in places:
    times = run(tmp)
    print(f"account on {place} ({tmp}):")
    for clock in ("wall", "cpu"):
        new, ref = times[(NEW, clock)], times[(REF, clock)]
        print(line(f"save, counters coalesced ({clock})", new, "ms"))
        print(line(f"reference, counters synced ({clock})", ref, "ms"))
        print(line(f"ratio ({clock})", [a / b for a, b in zip(new, ref)], "x"))
        print(line(f"save with the change notice built ({clock})", times[(NOTICE, clock)], "ms"))
if shutil.which("strace"):
    print(f"fsync calls per save: {fsyncs(NEW):.2f} (reference {fsyncs(REF):.2f})")
