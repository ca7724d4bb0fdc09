#!/usr/bin/env bash
# Configures and builds into BUILD_DIR (default build/) the targets named as arguments (scripts/run.sh: the
# program alone), else everything (program, tests, benchmarks); further CMake settings in QV_CMAKE_ARGS
# (e.g. "-DQV_WERROR=ON").
#   scripts/build.sh [TARGET...]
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
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" -j"${BUILD_JOBS:-$(nproc)}" "${targets[@]}"
