#!/usr/bin/env bash
# The main job of `make demo`: an excitation sweep in emission scans over the quinine-like sample
# of the simulated instrument, for two standards, with the results file, the result table, the
# curves and the excitation-emission map under demo/; then a water blank on a second instrument and
# the matrix of the first standard corrected, masked and in Raman units, with its sidecar, map and
# indices. Usage: scripts/demo.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
ombrel="$build/bin/ombrel"
for f in "$ombrel" "$build/bin/drav-server" "$build/plugins/DRAVOmbrel3D.so"; do
  if [ ! -e "$f" ]; then
    echo "demo.sh: $f is missing; build first (make build)" >&2
    exit 1
  fi
done
out="$root/demo"
mkdir -p "$out"

# An instrument server of the demo's own, 60 times faster than real time: the two samples take
# about 20 minutes of instrument time.
speed=60
sockdir="$(mktemp -d /tmp/ombrel-demo-XXXXXX)"
export DRAV_SOCKET="$sockdir/drav.sock"
water_socket="$sockdir/water.sock"
"$ombrel" server --socket "$DRAV_SOCKET" --speed "$speed" --idle-exit 60 >"$sockdir/server.log" 2>&1 &
server=$!
# The blank: the same instrument holding a cell of water.
"$ombrel" server --socket "$water_socket" --speed "$speed" --sample water --idle-exit 60 >"$sockdir/water.log" 2>&1 &
water=$!
cleanup() {
  kill "$server" "$water" 2>/dev/null || true
  wait "$server" "$water" 2>/dev/null || true
  rm -rf "$sockdir"
}
trap cleanup EXIT
for sock in "$DRAV_SOCKET" "$water_socket"; do
  for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.05; done
  if [ ! -S "$sock" ]; then
    echo "demo.sh: an instrument server did not start:" >&2
    cat "$sockdir"/*.log >&2
    exit 1
  fi
done

echo "== method: emission scans 300-600 nm at excitation 250-400 nm in 5 nm steps"
"$ombrel" method new --module spectral --name "Quinine EEM" \
  --set ScanType=Emission --set WLStart=300 --set WLEnd=600 --set WLStep=1 --set WLSpeed=1200 \
  --set ExSlit=5 --set EmSlit=5 --set Voltage=600 \
  --sweep ExWl:250:400:5 -o "$out/method.json"

echo "== run: two standards at speed $speed"
"$ombrel" run "$out/method.json" -o "$out/results.sqlite" --overwrite \
  --sample "Quinine=100" --sample "Quinine half=50" --restype 1 --speed "$speed" \
  --table "$out/table.tsv" --plot "$out/curves.png"

echo "== pictures and matrix of the first standard"
# The colour scale tops out at the brightest point outside the scatter bands, so the band shows
# beside the much brighter scatter.
"$ombrel" results plot "$out/results.sqlite" --sample 1 --kind map -o "$out/map.png"
"$ombrel" results plot "$out/results.sqlite" --sample 1 --kind map --mask-scatter -o "$out/map-masked.png"
"$ombrel" results export "$out/results.sqlite" --sample 1 --format eem --mask-scatter -o "$out/eem.csv"
"$ombrel" results show "$out/results.sqlite"

echo "== blank: water, the same method"
# A standard of concentration 100, as the first sample: the simulated cell at the instrument's own
# scale (other result types get a random strength per sample).
DRAV_SOCKET="$water_socket" "$ombrel" run "$out/method.json" -o "$out/blank.sqlite" --overwrite \
  --sample Water=100 --restype 1 --speed "$speed"

echo "== the first standard: emission-corrected, blank-subtracted, in Raman units, scatter masked"
"$ombrel" eem "$out/results.sqlite" --sample 1 --emission-correction --blank "$out/blank.sqlite:1" \
  --raman-normalise --mask-scatter --indices -o "$out/eem-ru.csv" --plot "$out/eem-ru.png" --contours 8 \
  | tee "$out/indices.txt"

echo
echo "Demo files in $out:"
for f in method.json results.sqlite table.tsv curves.png map.png map-masked.png eem.csv \
         blank.sqlite eem-ru.csv eem-ru.csv.json eem-ru.png indices.txt; do
  echo "  $out/$f"
done
