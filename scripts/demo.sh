#!/usr/bin/env bash
# The main job of `make demo`: writes a method file and a results file under demo/ through the
# framework and prints where they are. Usage: scripts/demo.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
demo="$build/bin/kx-files-demo"
if [ ! -x "$demo" ]; then
  echo "demo.sh: $demo is missing; build first (make build)" >&2
  exit 1
fi
"$demo" "$root/demo"
