#!/usr/bin/env python3
"""Launch to a shown main window: starts the probe build of Keylooms offscreen against a
temporary account with 200 running and 500 customised applications, and the minimal Qt
program of bench/app (one QMainWindow with a QTableView) against the same account, one
after the other in each round. Reports min/median/max of the time from the start of the
process to its main window's first show for both, and of the per-round ratio.

    bench/app/launch.py BUILD_DIR [ROUNDS (default 9)] [--trace] [--perf]

With --trace it also runs Keylooms once under strace and counts, up to the window's
show, the opens of each Info.plist and of InfoPlist.strings, the listings of /proc (the
scans of running processes) and all reads in /proc; with
--perf it records one launch with perf and prints the functions that took most time.
"""
import collections, os, re, signal, statistics, subprocess, sys, time

args = [a for a in sys.argv[1:] if not a.startswith("--")]
trace = "--trace" in sys.argv
build = os.path.abspath(args[0])
rounds = int(args[1]) if len(args) > 1 else 9
keylooms = os.path.join(build, "tests/e2e/Keylooms.app/Contents/MacOS/Keylooms")
minimal = os.path.join(build, "bench/app/kl_bench_minimal_window")
for program in (keylooms, minimal):
    if not os.access(program, os.X_OK):
        sys.exit(f"no program at {program} (build with -DKEYLOOMS_BUILD_TESTS=ON -DKEYLOOMS_BUILD_BENCH=ON)")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from account import Account

account = Account()
home = account.home
env = account.environment(QT_QPA_PLATFORM="offscreen")
shown = os.path.join(home, "probe-shown")


def launch(program, wrapper=()):
    if os.path.exists(shown):
        os.remove(shown)
    start = time.monotonic()
    process = subprocess.Popen([*wrapper, program], env=env, stderr=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               start_new_session=True)
    while not os.path.exists(shown):
        if process.poll() is not None:
            sys.exit(f"{program} ended before its window was shown")
        time.sleep(0.0002)
    elapsed = (time.monotonic() - start) * 1000
    # The whole group: a tracer's program too.
    os.killpg(process.pid, signal.SIGTERM)
    process.wait()
    return elapsed


def summary(name, values, unit):
    return (f"  {name:<34} min {min(values):7.1f}  median {statistics.median(values):7.1f}  "
            f"max {max(values):7.1f} {unit}")


def traced():
    log = os.path.join(home, "strace.log")
    launch(keylooms, ("strace", "-f", "-qq", "-y", "-e",
                      "trace=openat,open,readlink,newfstatat,statx,stat,getdents64,lseek", "-o", log))
    counts = collections.Counter()
    proc = listings = 0
    with open(log) as f:
        for line in f:
            if "probe-shown" in line:
                break
            # A listing opens the folder, or starts over in a folder kept open.
            if re.search(r'open(at)?\(.*"/proc", [^)]*O_DIRECTORY', line) or re.search(r"lseek\(\d+</proc>, 0, SEEK_SET", line):
                listings += 1
            m = re.search(r'"([^"]*)"', line)
            if not m:
                continue
            path = m.group(1)
            if path.startswith("/proc/") and not path.startswith("/proc/self") and "readlink" in line:
                proc += 1
            elif path == "/proc" or re.match(r"/proc/\d+/", path):
                proc += 1
            if path.endswith("/Info.plist") and "openat" in line:
                counts["Info.plist"] += 1
                counts[path] += 1
            if path.endswith("InfoPlist.strings"):
                counts["InfoPlist.strings"] += 1
    plists = [n for p, n in counts.items() if p.endswith("/Info.plist")]
    print(f"until the window showed: {counts['Info.plist']} opens of Info.plist files "
          f"({len(plists)} bundles, at most {max(plists, default=0)} per bundle), "
          f"{counts['InfoPlist.strings']} looks at InfoPlist.strings, {listings} listings of /proc, "
          f"{proc} reads in /proc")


keylooms_times, minimal_times = [], []
try:
    launch(keylooms)  # caches of the machine warmed alike for both
    launch(minimal)
    for r in range(rounds):
        # Alternate which goes first, so neither always runs right after the other.
        order = [(keylooms, keylooms_times), (minimal, minimal_times)]
        for program, times in (order if r % 2 == 0 else order[::-1]):
            times.append(launch(program))
    if trace:
        traced()
    if "--perf" in sys.argv:
        data = os.path.join(home, "perf.data")
        launch(keylooms, ("perf", "record", "-q", "-g", "-F", "20000", "-o", data))
        report = subprocess.run(["perf", "report", "-i", data, "--children", "--stdio", "--percent-limit", "4",
                                 "-g", "none", "--comm", "Keylooms"], capture_output=True, text=True).stdout
        print("\n".join(l for l in report.splitlines() if l and not l.startswith("#")))
finally:
    account.close()

print(f"launch to shown main window, 200 running / 500 customised applications, offscreen, {rounds} interleaved rounds:")
print(summary("Keylooms", keylooms_times, "ms"))
print(summary("minimal Qt program", minimal_times, "ms"))
print(summary("ratio Keylooms / minimal", [a / b for a, b in zip(keylooms_times, minimal_times)], "x"))
