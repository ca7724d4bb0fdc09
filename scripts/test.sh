#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; further ctest arguments in QV_CTEST_ARGS (e.g.
# "-L dac|platform|service" for the tests of those folders).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh" --tests
BUILD_DIR="$build" "$root/scripts/build.sh"
export QT_QPA_PLATFORM=offscreen
cd "$build"
read -r -a ctest_args <<< "${QV_CTEST_ARGS:-}"
ctest --output-on-failure -j"$(nproc)" --timeout 600 "${ctest_args[@]}"
