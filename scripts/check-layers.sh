#!/usr/bin/env bash
# Each folder of src/ includes only its own headers and those of the folders below it, lowest first:
# dac, platform, core, service (with service/http), shell, report, desk, app. Lists every include that
# reaches upwards and fails when there is one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
layers=(dac platform core service shell report desk app)
rank() {
  local i
  for i in "${!layers[@]}"; do
    [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }
  done
  echo -1
}
bad=0
for folder in "${layers[@]}"; do
  own=$(rank "$folder")
  [ -d "$root/src/$folder" ] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([a-z]+)\/.*/\1/' <<< "${rest#*:}")
    theirs=$(rank "$target")
    if [ "$theirs" -gt "$own" ]; then
      echo "${file#"$root"/}:$line: $folder includes $target"
      bad=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z]+/' "$root/src/$folder" || true)
done
[ "$bad" = 0 ] || { echo "check-layers: an include reaches a higher layer" >&2; exit 1; }
echo "check-layers: ok"
