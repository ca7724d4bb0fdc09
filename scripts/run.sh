#!/usr/bin/env bash
# Installs what is missing, builds, stages and starts the program on the staged SQLite database. Without
# a display the program runs on Qt's vnc platform (port 5900), so that the desk can still be reached.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
"$root/scripts/stage.sh"
dist=${DIST_DIR:-$root/dist}
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run: no display found; starting on the vnc platform, connect a VNC viewer to port 5900"
  export QT_QPA_PLATFORM=vnc:size=1280x800:port=5900
fi
exec "$dist/QvServer"
