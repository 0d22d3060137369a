#!/usr/bin/env bash
# Sets everything up, builds and starts Keylooms.
#
#   scripts/start.sh            against your own home folder
#   scripts/start.sh --sample   against a fresh copy of resources/sample-account, with its
#                               three sample applications running (their menus are
#                               fixture trees); the copy is kept, its path printed
#
# It builds only the program and its tools, without tests, into build-app/ (BUILD_DIR to
# choose another folder, JOBS for the number of compile jobs), and starts a session D-Bus
# for Keylooms when none is running, so that its change notifications are really sent.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

sample=0
if [ "${1:-}" = "--sample" ]; then
  sample=1
  shift
fi

"$root/scripts/install-deps.sh"
build="${BUILD_DIR:-$root/build-app}"
BUILD_DIR="$build" "$root/scripts/build.sh" -DKEYLOOMS_BUILD_TESTS=OFF -DKEYLOOMS_BUILD_BENCH=OFF
keylooms="$build/Keylooms.app/Contents/MacOS/Keylooms"

# Everything started here is stopped when Keylooms ends.
pids=()
stop_started() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
}
trap stop_started EXIT
# A signal ends the script too, through the EXIT trap.
trap 'exit 130' INT TERM HUP

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -S "$XDG_RUNTIME_DIR/bus" ]; then
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
  elif command -v dbus-daemon >/dev/null 2>&1; then
    { read -r address; read -r bus_pid; } < <(dbus-daemon --session --fork --print-address=1 --print-pid=1)
    export DBUS_SESSION_BUS_ADDRESS="$address"
    pids+=("$bus_pid")
  fi
fi

if [ "$sample" = 0 ]; then
  "$keylooms" "$@"
  exit $?
fi

home="$(mktemp -d "${TMPDIR:-/tmp}/keylooms-sample.XXXXXX")"
cp -R "$root/resources/sample-account/." "$home/"
# A running application is a process whose executable lies in its bundle's
# Contents/MacOS/; a copy of sleep serves as each sample application's program.
sleeper="$(command -v sleep)"
for bundle in "$home"/Applications/*.app; do
  name="$(basename "$bundle" .app)"
  mkdir -p "$bundle/Contents/MacOS"
  cp "$sleeper" "$bundle/Contents/MacOS/$name"
  HOME="$home" "$bundle/Contents/MacOS/$name" infinity &
  pids+=("$!")
done
echo "Sample account: $home"
echo "Saved shortcuts land in $home/Library/Preferences/<bundle identifier>.plist"
HOME="$home" "$keylooms" "$@"
