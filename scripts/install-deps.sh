#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, only when some are missing.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-charts-dev qt6-svg-dev
  nlohmann-json3-dev libsqlite3-dev sqlite3 libasio-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev  # make fuzz: libFuzzer and the sanitizer runtimes
  python3-pymeasure  # make bench: the peer of bench_peer (for /usr/bin/python3)
  xvfb xdotool  # the desktop host driven with real input on a virtual X display (tests/host)
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}"
