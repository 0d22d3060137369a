#!/usr/bin/env bash
# `VLInstaller install` of a signed zip of about 200 MB in 2,000 files (the same shape as
# kl_bench_installer's), as a whole process, against the bare work underneath it run the
# same way: `unzip` of the archive and `openssl dgst -sha512` of it, one after the other.
# Interleaved pairs (the order flips every round) so that the machine's drift falls on both
# alike; each side's output folders are removed between runs, outside the timing. Prints
# min, median and max of each side's wall time and of the per-pair ratio.
# Usage: install.sh [rounds (default 9)] [build folder (default build)]
# Pin it as a whole (taskset -c N,M install.sh) to give both sides the same processors.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
rounds="${1:-9}"
build="${2:-$root/build}"
installer="$build/Keylooms.app/Contents/MacOS/VLInstaller"
signer="$build/bench/crypto/kl_bench_verify_file"
for program in "$installer" "$signer"; do
  [ -x "$program" ] || { echo "no program at $program (build with -DKEYLOOMS_BUILD_BENCH=ON)" >&2; exit 1; }
done

python3 - "$installer" "$signer" "$rounds" <<'PY'
import glob, os, random, shutil, statistics, subprocess, sys, tempfile, time
installer, signer, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
plist = ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict><key>CFBundleIdentifier</key>'
         '<string>com.korvane.Keylooms</string></dict></plist>\n')

def bundle(path, files, size):
    rng = random.Random(42)
    for i in range(files):
        folder = os.path.join(path, "Contents", "Resources", f"group{i % 40}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"item{i}.bin"), "wb") as out:
            out.write(rng.randbytes(size))
    with open(os.path.join(path, "Contents", "Info.plist"), "w") as out:
        out.write(plist)

with tempfile.TemporaryDirectory() as folder:
    source = os.path.join(folder, "source")
    bundle(os.path.join(source, "Foo.app"), 2000, 100 * 1024)
    archive = os.path.join(folder, "Foo.zip")
    subprocess.run(["/usr/bin/zip", "-qry1", archive, "Foo.app"], cwd=source, check=True)
    shutil.rmtree(source)
    installed = os.path.join(folder, "Applications", "Foo.app")
    bundle(installed, 10, 1024)
    signature, key = subprocess.run([signer, "--sign", archive], check=True, capture_output=True,
                                    text=True).stdout.split()
    bare = os.path.join(folder, "bare")
    base = "/tmp" if os.geteuid() == 0 else os.environ.get("TMPDIR", "/tmp")

    def install():
        start = time.perf_counter()
        result = subprocess.run([installer, "install", archive, installed, key, signature],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        seconds = time.perf_counter() - start
        last = result.stderr.strip().splitlines()[-1]
        if result.returncode != 0 or "SUCCESS" not in last:
            sys.exit("VLInstaller install failed: " + last)
        # The prepared bundle's working folder stays for the swap; not here.
        shutil.rmtree(os.path.dirname(last.rsplit(" ", 1)[1]))
        return seconds

    def bare_work():
        os.makedirs(bare)
        start = time.perf_counter()
        subprocess.run(["/usr/bin/unzip", "-q", "-o", archive, "-d", bare], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["openssl", "dgst", "-sha512", archive], check=True, stdout=subprocess.DEVNULL)
        seconds = time.perf_counter() - start
        shutil.rmtree(bare)
        return seconds

    install(), bare_work()  # warm-up
    ours, reference, ratios = [], [], []
    for r in range(rounds):
        if r % 2:
            b = bare_work(); a = install()
        else:
            a = install(); b = bare_work()
        ours.append(a * 1e3); reference.append(b * 1e3); ratios.append(a / b)
    size = os.path.getsize(archive) / 1e6

def line(name, values, unit):
    print(f"{name:<34} min {min(values):8.3f}  median {statistics.median(values):8.3f}  max {max(values):8.3f} {unit}")

print(f"{rounds} interleaved pairs, {size:.0f} MB archive")
line("VLInstaller install", ours, "ms")
line("unzip + openssl dgst -sha512", reference, "ms")
line("ratio install / (unzip + openssl)", ratios, "")
PY
