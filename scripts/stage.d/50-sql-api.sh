#!/usr/bin/env bash
# The SQL routes' part of the program folder (DIST_DIR):
# - a "default" named connection that an earlier stage wrote with this folder's absolute database path is
#   rewritten to the relative DB/QvInOut.db, so a copied or moved folder keeps its own database; any other
#   entry is left as it is;
# - with an empty open_api table nothing could call the API: the app "qvclient" is added with a random
#   32-digit hexadecimal key, printed nowhere (read it with sqlite3, see the README).
set -euo pipefail
dist=${DIST_DIR:?}
deploy="$dist/QvDeploy.ini"
db="$dist/DB/QvInOut.db"
abs="$(cd "$dist" && pwd)/DB/QvInOut.db"
old="default=Provider Name=SQLite;Direct=True;Use Unicode=True;;Database=$abs;Login Prompt=False"
new="default=Provider Name=SQLite;Direct=True;Use Unicode=True;;Database=DB/QvInOut.db;Login Prompt=False"
if [ -f "$deploy" ] && grep -qxF -- "$old"$'\r' "$deploy"; then
  tmp=$(mktemp "$dist/.QvDeploy.ini.XXXXXX")
  while IFS= read -r line || [ -n "$line" ]; do
    if [ "$line" = "$old"$'\r' ]; then printf '%s\r\n' "$new"; else printf '%s\n' "$line"; fi
  done <"$deploy" >"$tmp"
  chmod 0600 "$tmp"
  mv -f "$tmp" "$deploy"
  echo "stage: default connection of $deploy made relative"
fi
if [ -f "$db" ] && [ "$(sqlite3 "$db" "select count(*) from open_api where coalesce(app_id,'')<>''" 2>/dev/null || echo x)" = 0 ]; then
  key=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
  sqlite3 "$db" "insert into open_api(app_id, app_key) values('qvclient', '$key')"
  echo "stage: added the API app qvclient to $db"
fi
