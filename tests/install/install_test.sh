#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the result as a desktop would see it:
# the bundle and its tools, the `keylooms` command, a valid desktop entry that runs it, the
# document type, the icons, and the installed command starting offscreen.
#
#   install_test.sh BUILD_DIR SCREENSHOTS_DIR
set -euo pipefail
build="$1"
screenshots="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/kl-install.XXXXXX")"
first=""
cleanup() {
  if [ -n "$first" ]; then
    kill "$first" 2>/dev/null || true
    wait "$first" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
prefix="$work/prefix"
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
check() { local what="$1"; shift; "$@" >/dev/null 2>&1 || fail "$what"; }

cmake --install "$build" --prefix "$prefix" --component keylooms >/dev/null

bundle="$prefix/lib/keylooms/Keylooms.app"
for tool in Keylooms VLInstaller VLRelaunchTool kl-log kl-hdiutil; do
  check "bundle tool $tool is executable" test -x "$bundle/Contents/MacOS/$tool"
done
for resource in Info.plist Resources/Help.rtf Resources/License.rtf Resources/Keylooms.png \
    Resources/GenericAppIcon.png Resources/AppIcon/16.png Resources/AppIcon/256.png; do
  check "bundle has Contents/$resource" test -f "$bundle/Contents/$resource"
done
check "keylooms command resolves to the bundle's program" \
  test "$(readlink -f "$prefix/bin/keylooms")" = "$(readlink -f "$bundle/Contents/MacOS/Keylooms")"

desktop="$prefix/share/applications/com.korvane.Keylooms.desktop"
if desktop-file-validate "$desktop"; then :; else fail "desktop-file-validate $desktop"; fi
exec_line="$(grep '^Exec=' "$desktop" || true)"
check "desktop entry runs the installed command (got '$exec_line')" test "$exec_line" = "Exec=$prefix/bin/keylooms %F"
icon="$(sed -n 's/^Icon=//p' "$desktop")"
check "scalable icon $icon" test -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg"
for size in 16 22 24 32 48 64 128 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png"
  check "icon ${size}x${size}" test -f "$png"
done
mkdir -p "$screenshots"
cp "$prefix/share/icons/hicolor/48x48/apps/$icon.png" "$screenshots/installed-desktop-entry-icon-48.png"
cp "$prefix/share/icons/hicolor/16x16/apps/$icon.png" "$screenshots/installed-desktop-entry-icon-16.png"

# The document type, as a file manager looks it up in the installed MIME database.
update-mime-database "$prefix/share/mime" 2>/dev/null
cat > "$work/Backup.keylooms" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>shortcuts</key><dict/></dict></plist>
PLIST
mkdir -p "$work/data-home"
type="$(env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION XDG_DATA_HOME="$work/data-home" \
  XDG_DATA_DIRS="$prefix/share" xdg-mime query filetype "$work/Backup.keylooms")"
check "a .keylooms file's type (got '$type')" test "$type" = "application/x-keylooms-shortcuts"

# The installed command starts offscreen: a second start hands over to the first and ends.
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
# exec: the background job's process is the program itself, so the clean-up ends it.
run() {
  exec env HOME="$work/home" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen "$prefix/bin/keylooms" "$@"
}
(run) >"$work/first.log" 2>&1 &
first=$!
for _ in $(seq 1 200); do
  [ -S "$work/run/com.korvane.Keylooms.socket" ] && break
  kill -0 "$first" 2>/dev/null || break
  sleep 0.1
done
check "the installed command is running" kill -0 "$first"
check "the installed command listens for a second start" test -S "$work/run/com.korvane.Keylooms.socket"
if timeout 20 bash -c "$(declare -f run); work='$work' prefix='$prefix' run" >"$work/second.log" 2>&1; then :; else
  fail "a second start hands over and ends with 0"
fi
check "the first instance is still running" kill -0 "$first"
check "the first instance is the installed program" \
  test "$(readlink -f "/proc/$first/exe")" = "$(readlink -f "$bundle/Contents/MacOS/Keylooms")"

# The Debian package holds the same tree under /usr, its entry running /usr/bin/keylooms.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >/dev/null 2>&1
deb="$(ls "$work"/package/keylooms_*.deb 2>/dev/null | head -1)"
check "cpack made a Debian package" test -f "$deb"
if [ -f "$deb" ]; then
  dpkg-deb -x "$deb" "$work/unpacked"
  check "package: /usr/bin/keylooms" test -L "$work/unpacked/usr/bin/keylooms"
  check "package: the bundle's program" test -x "$work/unpacked/usr/lib/keylooms/Keylooms.app/Contents/MacOS/Keylooms"
  check "package: desktop entry runs /usr/bin/keylooms" \
    grep -qx 'Exec=/usr/bin/keylooms %F' "$work/unpacked/usr/share/applications/com.korvane.Keylooms.desktop"
  check "package: document type" test -f "$work/unpacked/usr/share/mime/packages/com.korvane.Keylooms.xml"
  check "package: scalable icon" test -f "$work/unpacked/usr/share/icons/hicolor/scalable/apps/com.korvane.Keylooms.svg"
  check "package depends on Qt's platform plugins" sh -c "dpkg-deb -f '$deb' Depends | grep -q qt6-qpa-plugins"
fi
if [ "$failures" -ne 0 ]; then
  echo "--- first instance's output:"; cat "$work/first.log" || true
  exit 1
fi
echo "install test: all checks passed"
