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

stage_ini_add "$deploy" Secrets AesKeyPrefix "$(random_text 7 'A-Za-z0-9')"
# [Services] SpeechDeviceId: six two-digit hexadecimal groups joined by "-".
device=$(od -An -tx1 -N6 /dev/urandom | tr -s ' \n' ' ' | sed 's/^ //; s/ $//; s/ /-/g')
stage_ini_add "$deploy" Services SpeechDeviceId "$device"
