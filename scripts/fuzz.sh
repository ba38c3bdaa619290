#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) in build-fuzz and runs
# each for a short while on its kept corpus (fuzz/corpus/<target>).
#
#   scripts/fuzz.sh [target...]          all targets when none is named
#   FUZZ_SECONDS=30   time per target
#   FUZZ_PARALLEL=N   run up to N targets at once (default 1: one after the other)
#   FUZZ_MERGE=1      afterwards, minimise the kept corpus together with what the run found
#   JOBS=N            build jobs (default: all cores)
# Exit status 1 when a target crashed or broke a check; the input is kept in
# build-fuzz/fuzz/artifacts and the log in build-fuzz/fuzz/logs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-30}
jobs=${JOBS:-$(nproc)}
all=(method_file results_file results_sql command_parser instrument wire_protocol)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")

declare -A maxlen=([method_file]=65536 [results_file]=262144 [results_sql]=8192
                   [command_parser]=8192 [instrument]=8192 [wire_protocol]=65536)
for t in "${targets[@]}"; do
  [ -n "${maxlen[$t]:-}" ] || { echo "fuzz.sh: unknown target '$t' (known: ${all[*]})" >&2; exit 2; }
done

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is missing (scripts/install-deps.sh fuzz installs it)" >&2; exit 2; }
mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release -DKX_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -g" \
  -DCMAKE_PROJECT_kx_ombrel_INCLUDE="$root/fuzz/Hook.cmake" >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}"

out=$build/fuzz
mkdir -p "$out/logs" "$out/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# One target: its summary line (and what went wrong) on stdout, "FAILED" in $out/status/<t>.
run_target() {
  local t=$1 found=$out/corpus/$1 start status runs cov
  mkdir -p "$found"
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="${maxlen[$t]}"
              -artifact_prefix="$out/artifacts/$t-" -print_final_stats=1)
  [ -f "$root/fuzz/dict/$t.dict" ] && args+=(-dict="$root/fuzz/dict/$t.dict")
  start=$(date +%s)
  if "$out/bin/fuzz_$t" "${args[@]}" "$found" "$root/fuzz/corpus/$t" >"$out/logs/$t.log" 2>&1; then
    status=ok
  else
    status=FAILED
  fi
  echo "$status" >"$out/status/$t"
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/logs/$t.log" | grep -o '[0-9]*$' || echo "?")
  cov=$(grep -o 'cov: [0-9]*' "$out/logs/$t.log" | tail -1 || true)
  echo "fuzz $t: $status, $runs runs, ${cov:-cov: ?}, $(( $(date +%s) - start )) s"
  if [ "$status" = FAILED ]; then
    grep -m1 -A12 -E '==ERROR|kx-fuzz check failed|runtime error|deadly signal' "$out/logs/$t.log" || tail -20 "$out/logs/$t.log"
    ls "$out/artifacts/$t-"* 2>/dev/null || true
  fi
}

# Minimises what the run found into the kept corpus: edge coverage only, so the kept set stays
# small. The named seeds (real files and commands) stay as they are; found inputs are named by
# their SHA-1.
merge_target() {
  local t=$1 merged=$out/merged/$1 kept=$root/fuzz/corpus/$1 f
  rm -rf "$merged" && mkdir -p "$merged"
  "$out/bin/fuzz_$t" -merge=1 -use_counters=0 -max_len="${maxlen[$t]}" "$merged" "$kept" "$out/corpus/$t" \
    >"$out/logs/$t.merge.log" 2>&1
  find "$kept" -type f -regextype egrep -regex '.*/[0-9a-f]{40}' -delete
  for f in "$kept"/*; do rm -f "$merged/$(sha1sum <"$f" | cut -c1-40)"; done
  find "$merged" -type f -exec cp {} "$kept"/ \;
  echo "fuzz $t: kept corpus now $(ls "$kept" | wc -l) inputs, $(du -sh --apparent-size "$kept" | cut -f1)"
}

rm -rf "$out/status" && mkdir -p "$out/status"
parallel=${FUZZ_PARALLEL:-1}
for t in "${targets[@]}"; do
  if [ "$parallel" -gt 1 ]; then
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
    run_target "$t" &
  else
    run_target "$t"
  fi
done
wait
failed=()
for t in "${targets[@]}"; do
  if [ "$(cat "$out/status/$t")" = ok ]; then
    [ "${FUZZ_MERGE:-0}" = 1 ] && merge_target "$t"
  else
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]} (logs in $out/logs, inputs in $out/artifacts)" >&2
  exit 1
fi
