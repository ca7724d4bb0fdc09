#!/usr/bin/env bash
# Where a stock-in upload's time goes, in instructions (this machine has no hardware counters): runs
# bench/scan_bench's upload n times under callgrind and prints the instructions per upload of the request
# thread's callback, of the reading of the request, and of the one main-thread step.
#
#   BUILD_DIR=build bench/scan_callgrind.sh   (UPLOADS=5 by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
uploads=${UPLOADS:-5}
"$root/scripts/install-deps.sh" --bench >/dev/null
work=$(mktemp -d /tmp/qv-scan-callgrind.XXXXXX)
trap 'rm -rf "$work"' EXIT

# One count per toggled function, each run collecting only inside it.
count() {
  local pattern=$1
  (cd "$build" && QV_SCAN_UPLOADS=$uploads valgrind --tool=callgrind --collect-atstart=no \
    --toggle-collect="$pattern" --callgrind-out-file="$work/cg.out" \
    bench/scan_bench --benchmark_filter=profile_upload > "$work/run.log" 2>&1) ||
    { cat "$work/run.log"; exit 1; }
  grep -q "profile_upload" "$work/run.log" || { cat "$work/run.log"; exit 1; }
  awk -v n="$uploads" '/^summary:/ {printf "%.0f", $2 / n}' "$work/cg.out"
}
main=$(count '*LocalScanStore::StoreLines*{lambda()#1}>::_M_invoke*')
callback=$(count 'qvhttp::HttpSession<qvhttp::PlainHttpSession>::OnRequest()')
echo "instructions per upload of 1,000 stock-in lines (half new) into 100,000 stored:"
echo "  request thread, the callback and its reply: $callback (the main-thread step not included)"
echo "  main thread, the one step:                  $main"
