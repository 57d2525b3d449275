#!/usr/bin/env bash
# Configures and builds the whole tree into build/ (programs and libraries in build/bin).
# RESTOMEL_WERROR=ON turns warnings into errors (CI does); users' builds only warn.
# Arguments are further CMake settings; BUILD_DIR, BUILD_TYPE and BUILD_TARGETS
# (space-separated; all by default) pick the folder, the type and what is built.
# With ccache installed, compiles go through it: CI's later runs rebuild little.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # The tests' precompiled headers are new at each build: without these
  # ccache refuses every file that uses them.
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
  # Paths relative to the clone, so that a fresh clone in another folder (as
  # CI makes) hits what an earlier one compiled; line tables may then name
  # that earlier clone's folder.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
  -DRESTOMEL_WERROR=${RESTOMEL_WERROR:-OFF} "${launcher[@]}" "$@" >/dev/null
read -r -a targets <<<"${BUILD_TARGETS:-}"
cmake --build "$build" -j "$(nproc)" ${targets[@]:+--target "${targets[@]}"}
