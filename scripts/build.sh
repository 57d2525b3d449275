#!/usr/bin/env bash
# Configures and builds the whole tree into build/ (programs and libraries in build/bin).
# RESTOMEL_WERROR=ON turns warnings into errors (CI does); users' builds only warn.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
  -DRESTOMEL_WERROR=${RESTOMEL_WERROR:-OFF} >/dev/null
cmake --build "$build" -j "$(nproc)"
