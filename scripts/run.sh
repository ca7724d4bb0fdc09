#!/usr/bin/env bash
# Installs what is missing, builds, stages and starts the program on the staged SQLite database. Without a
# display the program runs on a virtual X display (Xvfb) shown by x11vnc on 127.0.0.1:5900 only, without a
# password; reach it from another machine through an SSH tunnel (see README).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
"$root/scripts/stage.sh"
dist=${DIST_DIR:-$root/dist}
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || [ -n "${QT_QPA_PLATFORM:-}" ]; then
  exec "$dist/QvServer"
fi

vnc_port=${VNC_PORT:-5900}
display_no=99
while [ -e "/tmp/.X11-unix/X$display_no" ] || [ -e "/tmp/.X$display_no-lock" ]; do display_no=$((display_no + 1)); done
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
Xvfb ":$display_no" -screen 0 1280x800x24 -nolisten tcp &
pids+=($!)
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display_no" ] && break; sleep 0.1; done
x11vnc -display ":$display_no" -localhost -rfbport "$vnc_port" -forever -shared -nopw -quiet &
pids+=($!)
echo "run: no display found; the desk is on a virtual display, VNC on 127.0.0.1:$vnc_port (loopback only)"
DISPLAY=":$display_no" QT_QPA_PLATFORM=xcb "$dist/QvServer"
