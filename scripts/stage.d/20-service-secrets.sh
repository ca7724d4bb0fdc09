#!/usr/bin/env bash
# Random secrets of the request service's endpoints in QvDeploy.ini, written only when missing:
# [Secrets] AesKeyPrefix (7 letters and digits), [Services] SpeechDeviceId.
set -euo pipefail
deploy="${DIST_DIR:?}/QvDeploy.ini"
[ -e "$deploy" ] || exit 0

random_text() {  # length alphabet
  local out="" c
  while [ ${#out} -lt "$1" ]; do
    c=$(head -c 64 /dev/urandom | LC_ALL=C tr -dc "$2" | head -c $(( $1 - ${#out} )) || true)
    out+="$c"
  done
  printf '%s' "$out"
}

# Adds key=value to [section] unless the section already has the key (names without regard to case).
add_if_missing() {  # section key value
  local section=$1 key=$2 value=$3
  if awk -v s="$section" -v k="$key" '
      BEGIN { s = tolower(s); k = tolower(k) }
      { line = $0; sub(/\r$/, "", line) }
      line ~ /^[ \t]*\[/ { cur = tolower(line); gsub(/^[ \t]*\[|\][ \t]*$/, "", cur); next }
      cur == s { n = line; sub(/=.*/, "", n); gsub(/^[ \t]+|[ \t]+$/, "", n); if (tolower(n) == k) found = 1 }
      END { exit found ? 0 : 1 }' "$deploy"; then
    return 0
  fi
  local tmp
  tmp=$(mktemp "$deploy.XXXXXX")
  awk -v s="$section" -v k="$key" -v v="$value" '
      BEGIN { ls = tolower(s); done = 0 }
      { line = $0; sub(/\r$/, "", line); print $0
        if (!done && line ~ /^[ \t]*\[/) { cur = tolower(line); gsub(/^[ \t]*\[|\][ \t]*$/, "", cur)
          if (cur == ls) { printf "%s=%s\r\n", k, v; done = 1 } } }
      END { if (!done) printf "[%s]\r\n%s=%s\r\n", s, k, v }' "$deploy" > "$tmp"
  chmod 0600 "$tmp"
  mv "$tmp" "$deploy"
  echo "stage: added [$section] $key to $deploy"
}

add_if_missing Secrets AesKeyPrefix "$(random_text 7 'A-Za-z0-9')"
# [Services] SpeechDeviceId: six two-digit hexadecimal groups joined by "-".
device=$(od -An -tx1 -N6 /dev/urandom | tr -s ' \n' ' ' | sed 's/^ //; s/ $//; s/ /-/g')
add_if_missing Services SpeechDeviceId "$device"
