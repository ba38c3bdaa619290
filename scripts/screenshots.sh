#!/usr/bin/env bash
# Retakes the desktop host's pictures in docs/ in English (docs/gui-NAME.png) and German
# (docs/gui-NAME-de.png) with ombrel-gui --screenshot, against a private drav-server at speed max.
#   bash scripts/screenshots.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
gui="$build/bin/ombrel-gui"
[ -x "$gui" ] || { echo "screenshots: $gui is missing; build first" >&2; exit 2; }

work=$(mktemp -d)
chmod 700 "$work"
export DRAV_SOCKET="$work/drav.sock"
"$build/bin/drav-server" --socket "$DRAV_SOCKET" --speed max >"$work/server.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -S "$DRAV_SOCKET" ] && break; sleep 0.05; done
[ -S "$DRAV_SOCKET" ] || { echo "screenshots: drav-server did not start" >&2; cat "$work/server.log" >&2; exit 1; }

cd "$root"
for lang in en de; do
  suffix=""
  [ "$lang" = de ] && suffix="-de"
  shot() { "$gui" --lang "$lang" "$@"; }
  shot --method examples/spectral-eem.json --details --screenshot "docs/gui-spectral-setup$suffix.png"
  shot --method examples/spectral-eem.json --run --sample Quinine=100 --restype 1 -o "$work/gs-$lang.sqlite" \
    --screenshot "docs/gui-spectral-run$suffix.png"
  shot --results "$work/gs-$lang.sqlite" --map --screenshot "docs/gui-map$suffix.png"
  shot --method examples/intensity-temperature.json --details --screenshot "docs/gui-intensity-setup$suffix.png"
  shot --method examples/intensity-temperature.json --run --sample Quinine=100 --sample "Quinine half=50" \
    --restype 1 -o "$work/gi-$lang.sqlite" --screenshot "docs/gui-intensity-run$suffix.png"
done
ls -l docs/gui-*.png
