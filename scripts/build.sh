#!/usr/bin/env bash
# Configures and builds everything (program, tests, benchmarks) into BUILD_DIR (default build/); further
# CMake settings in QV_CMAKE_ARGS (e.g. "-DQV_WERROR=ON").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
[ -f "$build/CMakeCache.txt" ] && gen=()
# Rebuilds in several checkouts share one compiler cache.
command -v ccache >/dev/null && gen+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
read -r -a extra <<< "${QV_CMAKE_ARGS:-}"
cmake -S "$root" -B "$build" "${gen[@]}" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} "${extra[@]}"
cmake --build "$build" -j"${BUILD_JOBS:-$(nproc)}"
