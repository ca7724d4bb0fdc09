#!/usr/bin/env bash
# Installs what is missing, builds the program (only what it needs: the tests and benchmarks are
# scripts/test.sh's), stages it and starts it on the staged SQLite database. Without a display the program
# runs on a virtual X display with a window manager, shown by x11vnc on 127.0.0.1:5900 only, behind a VNC
# password (scripts/headless-desk.sh); reach it from another machine through an SSH tunnel (see README).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" QvServer
"$root/scripts/stage.sh"
dist=${DIST_DIR:-$root/dist}
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || [ -n "${QT_QPA_PLATFORM:-}" ]; then
  exec "$dist/QvServer"
fi

exec "$root/scripts/headless-desk.sh" "$dist/QvServer"
