#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds with warnings as
# errors, and runs every test (UI tests under a virtual X server). Then builds
# of their own: the programs with clang (warnings as errors) under the address
# and undefined-behaviour sanitizers, with the unit tests of the lower layers
# and the readers of disk data and of page messages; and the catalogue stress
# test under ThreadSanitizer. Each stage prints its time.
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
# What the tests run as "python3" is the interpreter itself, not a version
# manager's shim before it (a shell and several programs at every start).
PATH="$(dirname "$(python3 -c 'import sys; print(sys.executable)')"):$PATH"
"$root/scripts/format.sh" --check
stage_done format
# The fuzz targets replay their seeds only here; their mutations run in the
# sanitizer stage below, where a fault they hit shows.
RESTOMEL_WERROR=ON "$root/scripts/build.sh" -DRESTOMEL_FUZZ_SECONDS=0
stage_done build
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600)
stage_done tests

# One clang build, warnings as errors, under the address and
# undefined-behaviour sanitizers: the programs (clang's warnings differ from
# gcc's), the unit tests of the lower layers, the engines, carver, catalogue,
# recovery and scans ("$I" records among them), the journal parser, and every
# fuzz target replaying its seeds and then mutating them for
# RESTOMEL_FUZZ_SECONDS each (fuzz/CMakeLists.txt; longer runs:
# scripts/fuzz_long.sh). One build, not two: on a small CI machine the builds
# are most of the run.
san=${build}-clang
san_tests=(base_tests kit_tests journal_tests engine_core_tests engine_fs_tests engine_raw_scan_tests carver_tests
  catalogue_tests recovery_tests scan_tests)
# -O1 and line tables only: the sanitizers' usual setting, and a short build.
BUILD_DIR=$san BUILD_TYPE=Debug RESTOMEL_WERROR=ON \
  BUILD_TARGETS="restomel drovik engine_libraries ${san_tests[*]} fuzz_targets" "$root/scripts/build.sh" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DRESTOMEL_SANITIZE=ON -DRESTOMEL_FUZZ_SECONDS=5 \
  -DRESTOMEL_ENGINE_FIXTURES="$build/fixtures/fs"
mapfile -t fuzz_tests < <(cd "$san" && ctest -N -L fuzz | sed -n 's/^ *Test *#[0-9]*: //p')
pattern=$(IFS='|'; echo "^(${san_tests[*]}|${fuzz_tests[*]})\$")
# The engine tests read the disk images the test stage made (-FS: not again).
(cd "$san" && LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt" \
  ctest --output-on-failure -j "$jobs" --timeout 900 -R "$pattern" -FS engine_fs)
stage_done clang-sanitizers

# Inserts, list reads, searches, ticks and resets from many threads at once.
tsan=${build}-tsan
BUILD_DIR=$tsan BUILD_TYPE=RelWithDebInfo RESTOMEL_WERROR=OFF BUILD_TARGETS=catalogue_stress_test \
  "$root/scripts/build.sh" -DCATALOGUE_STRESS_TSAN=ON
(cd "$tsan" && ctest --output-on-failure --timeout 900 -R '^catalogue_stress_test$')
stage_done thread-sanitizer
