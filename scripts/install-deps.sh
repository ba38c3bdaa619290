#!/usr/bin/env bash
# Installs the Debian packages a target needs, only when some are missing.
#   scripts/install-deps.sh [--list] [TARGET...]   TARGET: build, test, demo, bench, fuzz, package,
#                                                  all (default); --list: print the packages only
# Each target has its own list below; a target needs its list and that of build.
set -euo pipefail

# Compilers, libraries and the test and benchmark frameworks the build configures with.
build=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-charts-dev qt6-svg-dev
  nlohmann-json3-dev libsqlite3-dev sqlite3 libasio-dev libcli11-dev
  libpq-dev  # the shared results store
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-wine  # Tahoma of the result views: a metric-compatible free Tahoma
)
# make test
test=(
  python3-numpy python3-pandas python3-pytest  # the Python reader ombrel_results
  xvfb xdotool  # the desktop host driven with real input on a virtual X display
  postgresql  # a server of the tests' own for the shared results store
)
# make demo: what the build has is enough
demo=(
)
# make bench: the peer of bench_peer (for /usr/bin/python3)
bench=(
  python3-pymeasure
)
# make fuzz: libFuzzer and the sanitizer runtimes
fuzz=(
  clang libclang-rt-14-dev
)
# make package: cpack's Debian generator reads the libraries' dependencies with dpkg-shlibdeps
package=(
  dpkg-dev file
)

list=0
if [ "${1:-}" = "--list" ]; then list=1; shift; fi
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(all)
packages=("${build[@]}")
for t in "${targets[@]}"; do
  case "$t" in
    build) ;;
    test) packages+=("${test[@]}") ;;
    demo) packages+=("${demo[@]}") ;;
    bench) packages+=("${bench[@]}") ;;
    fuzz) packages+=("${fuzz[@]}") ;;
    package) packages+=("${package[@]}") ;;
    all) packages+=("${test[@]}" "${demo[@]}" "${bench[@]}" "${fuzz[@]}" "${package[@]}") ;;
    *) echo "install-deps.sh: unknown target \"$t\" (build, test, demo, bench, fuzz, package, all)" >&2; exit 2 ;;
  esac
done

if [ $list -eq 1 ]; then printf '%s\n' "${packages[@]}" | sort -u; exit 0; fi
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
