#!/usr/bin/env bash
# File verification of a 256 MiB file as a whole process, ours (kl_bench_verify_file, the
# installer's verifier) against `openssl dgst -sha512` of the same file, in interleaved
# pairs (the order flips every round) so that the machine's drift falls on both alike. The
# file is written first, so both read it from the page cache. Prints min, median and max
# of each command's wall time and of the per-pair ratio ours / openssl.
# Usage: verify_file.sh [rounds (default 9)] [path/to/kl_bench_verify_file]
# Pin it as a whole (taskset -c N verify_file.sh) to give both the same processor.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
rounds="${1:-9}"
program="${2:-$root/build/bench/crypto/kl_bench_verify_file}"
[ -x "$program" ] || { echo "no program at $program (build with -DKEYLOOMS_BUILD_BENCH=ON)" >&2; exit 1; }

python3 - "$program" "$rounds" <<'PY'
import os, statistics, subprocess, sys, tempfile, time
program, rounds = sys.argv[1], int(sys.argv[2])
with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "archive.bin")
    with open(path, "wb") as out:
        for _ in range(256):
            out.write(os.urandom(1 << 20))
    signature, key = subprocess.run([program, "--sign", path], check=True, capture_output=True,
                                    text=True).stdout.split()
    ours_command = [program, path, signature, key]
    reference_command = ["openssl", "dgst", "-sha512", path]

    def timed(command):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return time.perf_counter() - start

    timed(ours_command), timed(reference_command)  # warm-up
    ours, reference, ratios = [], [], []
    for r in range(rounds):
        if r % 2:
            b = timed(reference_command); a = timed(ours_command)
        else:
            a = timed(ours_command); b = timed(reference_command)
        ours.append(a * 1e3); reference.append(b * 1e3); ratios.append(a / b)

def line(name, values, unit):
    print(f"{name:<28} min {min(values):8.3f}  median {statistics.median(values):8.3f}  max {max(values):8.3f} {unit}")

print(f"{rounds} interleaved pairs, 256 MiB file")
line("ours (whole process)", ours, "ms")
line("openssl dgst -sha512", reference, "ms")
line("ratio ours / openssl", ratios, "")
PY
