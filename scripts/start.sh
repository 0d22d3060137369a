#!/usr/bin/env bash
# Sets everything up, builds and starts Keylooms.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
exec "${BUILD_DIR:-$root/build}/Keylooms.app/Contents/MacOS/Keylooms" "$@"
