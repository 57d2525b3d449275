#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (UI tests under a virtual X server).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
build=${BUILD_DIR:-$root/build}
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 600)

# The journal parser reads hostile bytes: its tests and fuzz replays run once
# more under the address and undefined-behaviour sanitizers.
san=${build}-sanitize
journal_checks=(journal_tests journal_page_fuzz mft_record_fuzz log_record_fuzz file_record_fuzz)
cmake -S "$root" -B "$san" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZENTREL_SANITIZE=ON >/dev/null
cmake --build "$san" -j "$(nproc)" --target "${journal_checks[@]}"
pattern=$(IFS='|'; echo "^(${journal_checks[*]})\$")
(cd "$san" && ctest --output-on-failure -j "$(nproc)" --timeout 600 -R "$pattern")
