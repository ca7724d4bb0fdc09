#!/usr/bin/env bash
# The program's icon beside the program, where the desktop launcher and the autostart entry name it.
set -euo pipefail
src="$ROOT_DIR/resources/icons/QvServer.svg"
target="$DIST_DIR/QvServer.svg"
if ! cmp -s "$src" "$target"; then
  install -m 0644 "$src" "$target"
  echo "stage: copied QvServer.svg"
fi
