#!/usr/bin/env bash
# Installs the build into a fresh prefix and uses it from there alone: the installed ombrel finds
# its plug-ins, languages, instrument description and drav-server by itself.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/ombrel-install-test-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install test: $*" >&2; exit 1; }
for f in bin/ombrel bin/ombrel-gui bin/drav-server lib/ombrel/plugins/DRAVOmbrel3D.so lib/ombrel/plugins/DRAVOmbrel.so \
         share/ombrel/instrument/simulated.json share/ombrel/lang/de.json share/applications/ombrel-gui.desktop \
         share/icons/hicolor/scalable/apps/ombrel-gui.svg share/doc/ombrel/hosts.md; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
grep -q '^Exec=ombrel-gui$' "$prefix/share/applications/ombrel-gui.desktop" || fail "the desktop entry runs no ombrel-gui"

# Nothing of the build may be found: no plug-in path, no programs folder, and a socket of its own.
unset KX_PLUGIN_PATH KX_BIN_DIR KX_LANG_DIR DRAV_SIM_SPEED
export DRAV_SOCKET=$prefix/run/drav.sock DRAV_IDLE_EXIT=2 XDG_CONFIG_HOME=$prefix/config
mkdir -m 700 "$prefix/run"
work=$prefix/work
mkdir "$work"
"$prefix/bin/ombrel" method new --module spectral --set WLStart=400 --set WLEnd=420 --set WLStep=2 \
  --sweep ExWl:340:350:10 -o "$work/m.json" 2>"$work/new.err" || fail "method new: $(cat "$work/new.err")"
"$prefix/bin/ombrel" --lang de run "$work/m.json" -o "$work/r.sqlite" --speed max 2>"$work/run.err" \
  || fail "run: $(cat "$work/run.err")"
grep -q "completed 1 sample" "$work/run.err" || fail "run did not complete: $(cat "$work/run.err")"
"$prefix/bin/ombrel" results list "$work/r.sqlite" | grep -q "Outcome    completed" || fail "results list"
# The programs' libraries come from the prefix, not from the build.
ldd "$prefix/bin/ombrel" | grep -q "libkx_framework.so => $prefix/bin/../lib/ombrel/" || fail "ombrel links no installed libkx_framework"
echo "install test: ok ($prefix)"
