#!/usr/bin/env bash
# Lays out a runnable program folder (DIST_DIR, default dist/): the executable, an empty wwwroot/, the local
# database made from db/schema.sql when it is missing (an existing one is never touched), and the
# deployment settings with the named connection "default" and random secrets when they are missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
dist=${DIST_DIR:-$root/dist}
mkdir -p "$dist/DB" "$dist/wwwroot" "$dist/report"
install -m 0755 "$build/bin/QvServer" "$dist/QvServer"
if [ ! -e "$dist/DB/QvInOut.db" ]; then
  sqlite3 "$dist/DB/QvInOut.db" < "$root/db/schema.sql"
  echo "stage: created $dist/DB/QvInOut.db"
fi
deploy="$dist/QvDeploy.ini"
if [ ! -e "$deploy" ]; then
  {
    printf '[NamedConnections]\r\n'
    # Relative to the program folder, so that a copied or moved folder uses its own database.
    printf 'default=Provider Name=SQLite;Direct=True;Use Unicode=True;;Database=DB/QvInOut.db;Login Prompt=False\r\n'
    printf '[Text]\r\nAnsiCodePage=GBK\r\n'
  } > "$deploy"
  chmod 0600 "$deploy"
  echo "stage: created $deploy"
fi
# Further staging steps of the subsystems (secrets, templates) go here.
for step in "$root"/scripts/stage.d/*.sh; do
  [ -e "$step" ] && DIST_DIR="$dist" ROOT_DIR="$root" bash "$step"
done
echo "stage: $dist ready"
