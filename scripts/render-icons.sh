#!/usr/bin/env bash
# Renders the PNG icons in resources/icons from their SVG sources (rsvg-convert, Debian's
# librsvg2-bin). The PNGs are committed; run this after changing an SVG.
set -euo pipefail
icons="$(cd "$(dirname "${BASH_SOURCE[0]}")/../resources/icons" && pwd)"
render() { mkdir -p "$(dirname "$3")"; rsvg-convert -w "$2" -h "$2" "$1" -o "$3"; }
# The small sizes come from a drawing of their own, with thicker lines.
for size in 16 22 24; do
  render "$icons/com.korvane.Keylooms-small.svg" "$size" "$icons/hicolor/${size}x${size}/com.korvane.Keylooms.png"
done
for size in 32 48 64 128 256; do
  render "$icons/com.korvane.Keylooms.svg" "$size" "$icons/hicolor/${size}x${size}/com.korvane.Keylooms.png"
done
render "$icons/GenericAppIcon.svg" 64 "$icons/GenericAppIcon.png"
