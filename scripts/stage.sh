#!/usr/bin/env bash
# Lays out a runnable program folder (DIST_DIR, default dist/): the executable, wwwroot/ and report/, the
# local database made from db/schema.sql when it is missing (an existing one is never touched), and the
# deployment settings QvDeploy.ini with the named connection "default" when it is missing. Then each step of
# scripts/stage.d/ runs in name order (one file per step, sourced with DIST_DIR and ROOT_DIR set and the
# helpers of scripts/stage-lib.sh); the steps write the secrets the program needs, at random, where they are
# missing, and never change one that is there.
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
for step in "$root"/scripts/stage.d/*.sh; do
  [ -e "$step" ] || continue
  DIST_DIR="$dist" ROOT_DIR="$root" bash -euo pipefail -c '. "$1"; . "$2"' stage "$root/scripts/stage-lib.sh" "$step"
done
echo "stage: $dist ready"
