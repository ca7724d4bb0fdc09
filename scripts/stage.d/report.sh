#!/usr/bin/env bash
# Copies the shipped report layouts into the program folder's report/, only where the operator has none:
# an operator's layout is never replaced.
set -euo pipefail
mkdir -p "$DIST_DIR/report"
for f in "$ROOT_DIR"/report/*.fr3; do
  [ -e "$f" ] || continue
  target="$DIST_DIR/report/$(basename "$f")"
  if [ ! -e "$target" ]; then
    install -m 0644 "$f" "$target"
    echo "stage: copied $(basename "$f") to report/"
  fi
done
