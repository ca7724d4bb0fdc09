#!/usr/bin/env bash
# Runs a program on a virtual X display for a machine without one:
#   scripts/headless-desk.sh PROGRAM [ARGS...]
# Xvfb admits only clients holding this run's cookie; openbox gives the windows their title bars and
# buttons, xcompmgr draws translucent corners; x11vnc serves the display on 127.0.0.1:$VNC_PORT (default
# 5900) to viewers that know the VNC password. The password is made at random on the first run and kept,
# mode 0600, in ${XDG_CONFIG_HOME:-~/.config}/QvServer/vnc-passwd; `x11vnc -showrfbauth <that file>` prints
# it.
# Everything started here ends with the program.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 PROGRAM [ARGS...]" >&2; exit 2; }

config=${XDG_CONFIG_HOME:-$HOME/.config}/QvServer
mkdir -p "$config"
chmod 0700 "$config"
passwd_file=$config/vnc-passwd
if [ ! -s "$passwd_file" ]; then
  # VNC passwords count 8 characters; 6 random bytes in Base64 are exactly 8.
  (umask 077 && x11vnc -storepasswd "$(openssl rand -base64 6)" "$passwd_file" >/dev/null 2>&1)
  echo "headless-desk: made the VNC password file $passwd_file (x11vnc -showrfbauth $passwd_file shows it)"
fi
chmod 0600 "$passwd_file"

vnc_port=${VNC_PORT:-5900}
pids=()
auth_file=$(mktemp "$config/Xauthority.XXXXXX")
# The program first and the display last, each waited for, so that no client sees its server vanish.
cleanup() {
  local i p
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    p=${pids[i]}
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -f "$auth_file" "$auth_file.display"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP
# The cookie goes in through stdin, so that it never shows in a process list. The server takes every
# cookie of its file whatever display the entry names; the clients' entry for the display Xvfb chose is
# added once it is known.
cookie=$(openssl rand -hex 16)
echo "add :0 . $cookie" | xauth -q -f "$auth_file" source -
export XAUTHORITY=$auth_file

# Xvfb chooses a free display itself and writes its number once it accepts clients, so that runs side by
# side never race for one.
display_file="$auth_file.display"
Xvfb -displayfd 3 -auth "$auth_file" -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" &
pids+=($!)
for _ in $(seq 300); do [ -s "$display_file" ] && break; sleep 0.1; done
display_no=$(head -n1 "$display_file")
rm -f "$display_file"
[ -n "$display_no" ] || { echo "headless-desk: Xvfb did not start" >&2; exit 1; }
echo "add :$display_no . $cookie" | xauth -q -f "$auth_file" source -
export DISPLAY=":$display_no"

if command -v openbox >/dev/null; then
  # The program starts once openbox manages the display, so that its first windows get their frames too.
  wm_ready="$auth_file.wm"
  openbox --startup "touch '$wm_ready'" &
  pids+=($!)
  for _ in $(seq 300); do [ -e "$wm_ready" ] && break; sleep 0.1; done
  rm -f "$wm_ready"
else
  echo "headless-desk: openbox is not installed (scripts/install-deps.sh): windows will have no title bars" >&2
fi
# A compositor, so that windows with rounded or shaped edges (the side menu's callouts) show what lies
# behind their corners instead of black.
if command -v xcompmgr >/dev/null; then
  xcompmgr &
  pids+=($!)
fi
x11vnc -display "$DISPLAY" -auth "$auth_file" -rfbauth "$passwd_file" -localhost -rfbport "$vnc_port" \
  -forever -shared -quiet &
pids+=($!)
echo "headless-desk: no display found; the desk is on a virtual display, VNC on 127.0.0.1:$vnc_port" \
  "(loopback only), password in $passwd_file"
QT_QPA_PLATFORM=xcb "$@" &
program_pid=$!
pids+=("$program_pid")
status=0
wait "$program_pid" || status=$?
exit $status
