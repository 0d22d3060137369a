#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ (override with BUILD_DIR); extra
# arguments go to CMake. With --run SECONDS [TARGET...] it then runs the targets (all that
# have seeds when none is named) side by side, one process each, for SECONDS each: new
# inputs go to build-fuzz/corpus/<target>, the seeds in tests/fixtures/<area>/corpus stay
# as they are, and each run's output is in build-fuzz/fuzz-logs/<target>.log. A run that
# finds a crash leaves its input beside the log and makes the script fail.
# One target by hand, for example:
#   mkdir -p /tmp/plist-corpus && build-fuzz/tests/platform/plist/kl_fuzz_platform_plist \
#     -max_total_time=60 /tmp/plist-corpus tests/fixtures/plist/corpus
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-fuzz}"

# target, its folder in the build tree, its seeds under tests/fixtures
targets=(
  "kl_fuzz_platform_plist tests/platform/plist plist"
  "kl_fuzz_platform_ipc_frames tests/platform/ipc ipc"
  "kl_fuzz_platform_rtf tests/platform/rtf rtf"
  "kl_fuzz_platform_strings tests/platform/bundle strings"
  "kl_fuzz_crash_reports tests/frameworks/crashclient crashreports"
  "kl_fuzz_backup_documents tests/backup documents"
  "kl_fuzz_velmira_feeds tests/frameworks/velmira feeds"
  "kl_fuzz_app_handoff tests/app handoff"
)

run_seconds=""
wanted=()
if [ "${1:-}" = "--run" ]; then
  run_seconds="${2:?--run needs the seconds per target}"
  shift 2
  while [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; do
    wanted+=("$1")
    shift
  done
fi

"$root/scripts/install-deps.sh" --fuzz
if [ -z "$run_seconds" ]; then
  CC=clang CXX=clang++ BUILD_DIR="$build" \
    "$root/scripts/build.sh" -DKEYLOOMS_BUILD_FUZZ=ON -DKEYLOOMS_BUILD_TESTS=ON "$@"
  exit 0
fi

# To run, only the targets that run are built.
chosen=()
for entry in "${targets[@]}"; do
  read -r name folder seeds <<<"$entry"
  if [ ${#wanted[@]} -eq 0 ] || [[ " ${wanted[*]} " == *" $name "* ]]; then
    chosen+=("$entry")
  fi
done
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKEYLOOMS_BUILD_FUZZ=ON -DKEYLOOMS_BUILD_TESTS=ON "$@" >/dev/null
fi
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target $(for entry in "${chosen[@]}"; do echo "${entry%% *}"; done)

# AddressSanitizer's default quarantine (freed memory held back to catch late uses)
# grows the resident size of a run of millions of inputs past the 2 GiB limit with no
# leak at all; a smaller one still catches the uses that come soon after the free.
export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=16}"
mkdir -p "$build/fuzz-logs"
pids=()
names=()
for entry in "${chosen[@]}"; do
  read -r name folder seeds <<<"$entry"
  mkdir -p "$build/corpus/$name" "$build/fuzz-logs/$name-crashes"
  # The seeds' folder comes second, so that what the run adds goes to the first.
  "$build/$folder/$name" -max_total_time="$run_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-logs/$name-crashes/" \
    "$build/corpus/$name" "$root/tests/fixtures/$seeds/corpus" >"$build/fuzz-logs/$name.log" 2>&1 &
  pids+=("$!")
  names+=("$name")
done

failed=0
for i in "${!pids[@]}"; do
  status=0
  wait "${pids[$i]}" || status=$?
  log="$build/fuzz-logs/${names[$i]}.log"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  seconds="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)"
  crashes="$(find "$build/fuzz-logs/${names[$i]}-crashes" -type f | wc -l)"
  echo "${names[$i]}: exit $status, ${runs:-?} runs in ${seconds:-?} s, $crashes crash inputs"
  [ "$status" -eq 0 ] && [ "$crashes" -eq 0 ] || failed=1
done
exit "$failed"
