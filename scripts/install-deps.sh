#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need; with
# --fuzz also clang and its libFuzzer/sanitizer runtimes for the fuzz build.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libplist-dev libxkbcommon-dev xkb-data libicu-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsodium-dev libssl-dev openssl
  libarchive-dev xorriso zip unzip
  dbus
  desktop-file-utils shared-mime-info xdg-utils libfile-mimeinfo-perl
)
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
