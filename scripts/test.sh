#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every
# test (UI tests under a virtual X server). Then two builds of their own: the
# readers of disk data and of page messages under the address and
# undefined-behaviour sanitizers, and the catalogue stress test under
# ThreadSanitizer. Each stage prints its time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=$(nproc)
stage_start=$SECONDS
stage_done() {
  echo "stage $1: $((SECONDS - stage_start)) s"
  stage_start=$SECONDS
}

"$root/scripts/install-deps.sh"
RESTOMEL_WERROR=ON "$root/scripts/build.sh"
stage_done build
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600)
stage_done tests

# Engines, carver, catalogue, recovery, scans ("$I" records among them), the
# journal parser, and every fuzz target replaying its seeds.
san=${build}-sanitize
san_tests=(journal_tests engine_core_tests engine_fs_tests engine_raw_scan_tests carver_tests
  catalogue_tests recovery_tests scan_tests)
# -O1 and line tables only: the sanitizers' usual setting, and a build that
# keeps the stage short on small CI machines. Warnings are errors in the
# main build only: gcc's instrumented builds warn falsely inside libstdc++.
cmake -S "$root" -B "$san" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DRESTOMEL_SANITIZE=ON -DRESTOMEL_WERROR=OFF >/dev/null
cmake --build "$san" -j "$jobs" --target "${san_tests[@]}" fuzz_targets
mapfile -t fuzz_tests < <(cd "$san" && ctest -N -L fuzz | sed -n 's/^ *Test *#[0-9]*: //p')
pattern=$(IFS='|'; echo "^(${san_tests[*]}|${fuzz_tests[*]})\$")
(cd "$san" && LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt" \
  ctest --output-on-failure -j "$jobs" --timeout 900 -R "$pattern")
stage_done sanitizers

# Inserts, list reads, searches, ticks and resets from many threads at once.
tsan=${build}-tsan
cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCATALOGUE_STRESS_TSAN=ON \
  -DRESTOMEL_WERROR=OFF >/dev/null
cmake --build "$tsan" -j "$jobs" --target catalogue_stress_test
(cd "$tsan" && ctest --output-on-failure --timeout 900 -R '^catalogue_stress_test$')
stage_done thread-sanitizer
