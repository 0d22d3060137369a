#!/usr/bin/env python3
"""An idle window: Keylooms (the program as shipped, not the probe build) and the minimal
Qt program of bench/app both run under Xvfb against the account of 200 running and 500
customised applications, and nothing changes. In each round the keyboard focus goes to
one program's window, then to the other's, and for each placement every program's
wake-ups (context switches of all its threads) and CPU time are counted over a window of
seconds. Prints min/median/max over the rounds per program and state (active: its window
has the focus; inactive: the other one has it).

    bench/app/idle.py BUILD_DIR [ROUNDS (default 7)] [SECONDS (default 10)] [--threads]

With --threads, each round's figures for Keylooms are printed per thread as well (which
thread wakes: the main thread's poll, or pool threads woken by it).
"""
import os, shutil, signal, statistics, subprocess, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from account import Account

args = [a for a in sys.argv[1:] if a != "--threads"]
per_thread = "--threads" in sys.argv[1:]
build = os.path.abspath(args[0])
rounds = int(args[1]) if len(args) > 1 else 7
seconds = float(args[2]) if len(args) > 2 else 10.0
programs = {
    "Keylooms": os.path.join(build, "Keylooms.app/Contents/MacOS/Keylooms"),
    "minimal Qt program": os.path.join(build, "bench/app/kl_bench_minimal_window"),
}
for path in programs.values():
    if not os.access(path, os.X_OK):
        sys.exit(f"no program at {path} (build with -DKEYLOOMS_BUILD_BENCH=ON)")
for tool in ("Xvfb", "xdotool"):
    if not shutil.which(tool):
        sys.exit(f"{tool} is needed")


def threads(pid):
    """Per thread: (context switches, nanoseconds on a CPU, name)."""
    counts = {}
    base = f"/proc/{pid}/task"
    for tid in os.listdir(base):
        try:
            with open(f"{base}/{tid}/status") as f:
                lines = f.readlines()
            switches = sum(int(l.split()[1]) for l in lines if "ctxt_switches" in l)
            name = lines[0].split(":", 1)[1].strip()
            with open(f"{base}/{tid}/schedstat") as f:
                cpu = int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            continue
        counts[tid] = (switches, cpu, name)
    return counts


def delta(before, after, by_name=None):
    # Threads that ended meanwhile drop out; new ones count whole.
    wakeups = cpu = 0
    for tid, (s, c, name) in after.items():
        s0, c0, _ = before.get(tid, (0, 0, name))
        wakeups += s - s0
        cpu += c - c0
        if by_name is not None:
            w, t = by_name.get(name, (0, 0))
            by_name[name] = (w + s - s0, t + c - c0)
    return wakeups, cpu


def window_of(pid):
    for _ in range(100):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True,
                             text=True, env=env).stdout.split()
        if out:
            return out[-1]
        time.sleep(0.1)
    sys.exit(f"no window of {pid}")


account = Account()
display = ":%d" % (90 + os.getpid() % 100)
xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
env = account.environment(DISPLAY=display, QT_QPA_PLATFORM="xcb")
running = {}
results = {}
try:
    time.sleep(1)
    for name, path in programs.items():
        running[name] = subprocess.Popen([path], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                         start_new_session=True)
    windows = {name: window_of(process.pid) for name, process in running.items()}
    time.sleep(3)  # launch work, deferred start-up tasks
    for r in range(rounds):
        order = list(programs) if r % 2 == 0 else list(programs)[::-1]
        for focused in order:
            subprocess.run(["xdotool", "windowfocus", windows[focused]], env=env, check=True)
            time.sleep(1.5)  # the activation's own work
            before = {name: threads(p.pid) for name, p in running.items()}
            time.sleep(seconds)
            after = {name: threads(p.pid) for name, p in running.items()}
            for name in programs:
                by_name = {} if per_thread and name == "Keylooms" else None
                wakeups, cpu = delta(before[name], after[name], by_name)
                state = "active" if name == focused else "inactive"
                if by_name:
                    print(f"round {r + 1}, {name} {state}: " + ", ".join(
                        f"{thread} {w / seconds:.2f}/s {t / 1e6 / seconds:.3f} ms/s"
                        for thread, (w, t) in sorted(by_name.items()) if w or t), flush=True)
                results.setdefault((name, state), []).append((wakeups / seconds, cpu / 1e6 / seconds))
finally:
    for process in running.values():
        os.killpg(process.pid, signal.SIGTERM)
        process.wait()
    xvfb.terminate()
    xvfb.wait()
    account.close()


def line(label, values, unit):
    return (f"  {label:<40} min {min(values):7.3f}  median {statistics.median(values):7.3f}  "
            f"max {max(values):7.3f} {unit}")


print(f"idle window, 200 running / 500 customised applications, {rounds} interleaved rounds of {seconds:g} s:")
for name in programs:
    for state in ("inactive", "active"):
        values = results[(name, state)]
        print(line(f"{name}, {state}: wake-ups", [w for w, _ in values], "/s"))
        print(line(f"{name}, {state}: CPU", [c for _, c in values], "ms/s"))
