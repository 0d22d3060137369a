#!/usr/bin/env python3
"""Launch to a shown main window: starts the probe build of Keylooms offscreen against a
temporary account with 200 running and 500 customised applications and reports the median
time from the start of the process to the main window's first show.

    bench/app/launch.py BUILD_DIR [ROUNDS]
"""
import os, plistlib, shutil, signal, statistics, subprocess, sys, tempfile, time

build = os.path.abspath(sys.argv[1])
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
program = os.path.join(build, "tests/e2e/Keylooms.app/Contents/MacOS/Keylooms")
home = tempfile.mkdtemp(prefix="kl-launch-")
prefs = os.path.join(home, "Library/Preferences")
apps = os.path.join(home, "Applications")
os.makedirs(prefs)
os.makedirs(apps)
runtime = os.path.join(home, "run")
os.makedirs(runtime, mode=0o700)

def make_bundle(name, identifier):
    contents = os.path.join(apps, name + ".app/Contents")
    os.makedirs(os.path.join(contents, "MacOS"))
    with open(os.path.join(contents, "Info.plist"), "wb") as f:
        plistlib.dump({"CFBundleIdentifier": identifier, "CFBundleName": name, "CFBundleExecutable": "Running"}, f)
    return os.path.join(contents, "MacOS/Running")

# 500 installed applications with saved shortcuts, listed as customised.
customised = []
for i in range(500):
    domain = f"com.example.bench{i}"
    customised.append(domain)
    make_bundle(f"Customised{i}", domain)
    keys = {f"Item {k}": "@~" + chr(97 + k % 26) for k in range(20)}
    with open(os.path.join(prefs, domain + ".plist"), "wb") as f:
        plistlib.dump({"NSUserKeyEquivalents": keys}, f, fmt=plistlib.FMT_BINARY)
with open(os.path.join(prefs, "com.apple.universalaccess.plist"), "wb") as f:
    plistlib.dump({"com.apple.custommenu.apps": customised}, f, fmt=plistlib.FMT_BINARY)

sleep = shutil.which("sleep")
children = []
for i in range(200):
    executable = make_bundle(f"Running{i}", f"com.example.running{i}")
    shutil.copy(sleep, executable)
    children.append(subprocess.Popen([executable, "600"]))

env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="offscreen")
times = []
try:
    for _ in range(rounds):
        shown = os.path.join(home, "probe-shown")
        if os.path.exists(shown):
            os.remove(shown)
        start = time.monotonic()
        process = subprocess.Popen([program], env=env, stderr=subprocess.DEVNULL)
        while not os.path.exists(shown):
            if process.poll() is not None:
                sys.exit("Keylooms ended before its window was shown")
            time.sleep(0.001)
        times.append((time.monotonic() - start) * 1000)
        process.send_signal(signal.SIGTERM)
        process.wait()
finally:
    for child in children:
        child.kill()
    shutil.rmtree(home, ignore_errors=True)

print(f"launch to shown main window, 200 running / 500 customised applications: "
      f"median {statistics.median(times):.0f} ms, min {min(times):.0f} ms, max {max(times):.0f} ms over {rounds} rounds")
