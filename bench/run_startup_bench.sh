#!/usr/bin/env bash
# Time from process start to the main window shown, and the idle resident memory, of the staged program
# (offscreen), each as a ratio to the smallest Qt widgets program measured in the same run.
#   bench/run_startup_bench.sh [runs]      (builds and stages first; BUILD_DIR, DIST_DIR as for the scripts)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
runs=${1:-10}
"$root/scripts/install-deps.sh" --bench >/dev/null
BUILD_DIR="$build" "$root/scripts/build.sh" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
DIST_DIR="$work/dist" BUILD_DIR="$build" "$root/scripts/stage.sh" >/dev/null
# Free ports of its own.
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
pick_port() {
  local p=$1
  while ! port_free "$p"; do p=$((p + 1)); done
  echo "$p"
}
http_port=$(pick_port 28951)
https_port=$(pick_port $((http_port + 1)))
printf '[Sys]\r\nhttpport=%s\r\nhttpsport=%s\r\n' "$http_port" "$https_port" > "$work/dist/QvSys.ini"

# Runs one program until it reports its window shown; prints "<ms> <idle RSS kB>". Its stderr goes to a
# file, not a pipe: a reader that stops at the line it waits for would make the next write end the program.
measure() {
  local exe=$1 log="$work/stderr" start end pid rss since=$SECONDS
  : > "$log"
  start=$(date +%s%N)
  QT_QPA_PLATFORM=offscreen QV_STARTUP_PROBE=1 QV_UNATTENDED_DIALOGS="$work/dialogs.txt" \
    XDG_RUNTIME_DIR="$work" HOME="$work" "$exe" 2>"$log" >/dev/null &
  pid=$!
  # A program that never shows its window, or ends first, fails the run instead of hanging it.
  until grep -q 'main window shown' "$log"; do
    if ! kill -0 "$pid" 2>/dev/null || [ $((SECONDS - since)) -ge 60 ]; then
      kill -9 "$pid" 2>/dev/null || true
      echo "run_startup_bench: $exe ended or did not show its window within 60 s" >&2
      cat "$log" >&2
      exit 1
    fi
    sleep 0.005
  done
  end=$(date +%s%N)
  sleep 2
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  kill "$pid"; wait "$pid" 2>/dev/null || true
  echo "$(( (end - start) / 1000000 )) $rss"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

: > "$work/prog"; : > "$work/ref"
for _ in $(seq "$runs"); do
  measure "$work/dist/QvServer" >> "$work/prog"
  measure "$build/bench/startup_reference" >> "$work/ref"
done
pt=$(cut -d' ' -f1 "$work/prog" | median); pr=$(cut -d' ' -f2 "$work/prog" | median)
rt=$(cut -d' ' -f1 "$work/ref" | median); rr=$(cut -d' ' -f2 "$work/ref" | median)
printf 'start to window shown: QvServer %s ms, reference %s ms, ratio %.2f\n' "$pt" "$rt" "$(awk -v a="$pt" -v b="$rt" 'BEGIN {print a / b}')"
printf 'idle resident memory:  QvServer %s kB, reference %s kB, ratio %.2f\n' "$pr" "$rr" "$(awk -v a="$pr" -v b="$rr" 'BEGIN {print a / b}')"
