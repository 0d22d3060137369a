#!/usr/bin/env bash
# Sets everything up, builds and starts Keylooms.
#
#   scripts/start.sh            against your own home folder
#   scripts/start.sh --sample   against a fresh copy of resources/sample-account, with its
#                               three sample applications running (their menus are
#                               fixture trees); the copy is kept, its path printed
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

sample=0
if [ "${1:-}" = "--sample" ]; then
  sample=1
  shift
fi

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
keylooms="${BUILD_DIR:-$root/build}/Keylooms.app/Contents/MacOS/Keylooms"

if [ "$sample" = 0 ]; then
  exec "$keylooms" "$@"
fi

home="$(mktemp -d "${TMPDIR:-/tmp}/keylooms-sample.XXXXXX")"
cp -R "$root/resources/sample-account/." "$home/"
# A running application is a process whose executable lies in its bundle's
# Contents/MacOS/; a copy of sleep serves as each sample application's program.
sleeper="$(command -v sleep)"
pids=()
for bundle in "$home"/Applications/*.app; do
  name="$(basename "$bundle" .app)"
  mkdir -p "$bundle/Contents/MacOS"
  cp "$sleeper" "$bundle/Contents/MacOS/$name"
  HOME="$home" "$bundle/Contents/MacOS/$name" infinity &
  pids+=("$!")
done
stop_samples() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
}
trap stop_samples EXIT

echo "Sample account: $home"
echo "Saved shortcuts land in $home/Library/Preferences/<bundle identifier>.plist"
HOME="$home" "$keylooms" "$@"
