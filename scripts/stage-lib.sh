# Helpers for the steps of scripts/stage.d/, sourced by scripts/stage.sh before each step runs.

# stage_ini_add FILE SECTION KEY VALUE: when [SECTION] of FILE has no KEY (names compared without regard to
# case and surrounding blanks), adds KEY=VALUE at the end of the section, adding the section at the end of
# the file when it is missing, and creating the file when it is missing. An existing value is never
# changed; the file gets CR LF line ends and is left readable by its owner only. The value is printed
# nowhere (it may be a secret).
stage_ini_add() {
  local file=$1 section=$2 key=$3 value=$4 tmp
  [ -e "$file" ] || : > "$file"
  if awk -v s="$section" -v k="$key" '
      BEGIN { s = tolower(s); k = tolower(k) }
      { line = $0; sub(/\r$/, "", line) }
      line ~ /^[ \t]*\[/ { cur = tolower(line); gsub(/^[ \t]*\[[ \t]*|[ \t]*\][ \t]*$/, "", cur); next }
      cur == s { n = line; sub(/=.*/, "", n); gsub(/^[ \t]+|[ \t]+$/, "", n); if (tolower(n) == k) found = 1 }
      END { exit found ? 0 : 1 }' "$file"; then
    return 0
  fi
  tmp=$(mktemp "$file.XXXXXX")
  awk -v s="$section" -v line="$key=$value" '
      BEGIN { ls = tolower(s) }
      { sub(/\r$/, "") }
      /^[ \t]*\[/ {
        if (in_s && !done) { print line "\r"; done = 1 }
        cur = tolower($0); gsub(/^[ \t]*\[[ \t]*|[ \t]*\][ \t]*$/, "", cur); in_s = (cur == ls)
      }
      { print $0 "\r" }
      END {
        if (!done && in_s) print line "\r"
        else if (!done) { print "[" s "]\r"; print line "\r" }
      }' "$file" > "$tmp"
  chmod 0600 "$tmp"
  mv "$tmp" "$file"
  echo "stage: added [$section] $key to $file"
}

# stage_secret FILE SECTION KEY BYTES: stage_ini_add with BYTES random bytes as hexadecimal digits (upper
# case).
stage_secret() {
  stage_ini_add "$1" "$2" "$3" "$(od -An -tx1 -N"$4" /dev/urandom | tr -d ' \n' | tr 'a-f' 'A-F')"
}
