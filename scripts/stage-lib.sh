# Helpers for the steps of scripts/stage.d/, sourced by scripts/stage.sh before each step runs.

# stage_secret FILE SECTION KEY BYTES: when FILE has no KEY in [SECTION], writes one of BYTES random bytes
# as hexadecimal digits (upper case), adding the section when it is missing. An existing value is never
# changed; the file keeps CR LF line ends and is left readable by its owner only.
stage_secret() {
  local file=$1 section=$2 key=$3 bytes=$4 value tmp
  [ -e "$file" ] || : > "$file"
  if awk -v s="[$section]" -v k="$key" '
      { sub(/\r$/, "") }
      /^\[/ { in_s = (tolower($0) == tolower(s)) }
      in_s && tolower(substr($0, 1, length(k) + 1)) == tolower(k "=") { found = 1 }
      END { exit found ? 0 : 1 }' "$file"; then
    return 0
  fi
  value=$(od -An -tx1 -N"$bytes" /dev/urandom | tr -d ' \n' | tr 'a-f' 'A-F')
  tmp=$(mktemp "$file.XXXXXX")
  awk -v s="[$section]" -v line="$key=$value" '
      { sub(/\r$/, "") }
      /^\[/ && done != 1 && in_s { print line "\r"; done = 1 }
      /^\[/ { in_s = (tolower($0) == tolower(s)) }
      { print $0 "\r" }
      END {
        if (done != 1 && in_s) print line "\r"
        else if (done != 1) { print s "\r"; print line "\r" }
      }' "$file" > "$tmp"
  chmod 0600 "$tmp"
  mv "$tmp" "$file"
  echo "stage: wrote a random $key to [$section] of $file"
}
