#!/usr/bin/env bash
# Longer fuzzing than CI's: every fuzz target under the address and
# undefined-behaviour sanitizers (the clang build of scripts/test.sh),
# replaying its seeds and then mutating them for SECONDS each (default 600),
# as many targets at once as there are cores.
#   scripts/fuzz_long.sh [SECONDS] [TARGET-REGEX]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
seconds=${1:-600}
only=${2:-.}
[[ $seconds =~ ^[0-9]+$ ]] || { echo "fuzz_long.sh: SECONDS is a whole number" >&2; exit 2; }
san=${build}-clang
BUILD_DIR=$san BUILD_TYPE=Debug RESTOMEL_WERROR=ON BUILD_TARGETS=fuzz_targets "$root/scripts/build.sh" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DRESTOMEL_SANITIZE=ON
cd "$san"
RESTOMEL_FUZZ_SECONDS=$seconds LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt" \
  ctest --output-on-failure -j "$(nproc)" -L fuzz -R "$only" --timeout $((seconds + 900))
