#!/usr/bin/env bash
# The request service against nginx, with wrk on loopback, in one run and on the same files:
#   - the server-time route "/QVAPI/getservernowtime" against an nginx "return 200" of the same text;
#   - a 1 KiB and a 100 KiB static text file, each without and with gzip (Accept-Encoding: gzip).
# Both servers serve the same wwwroot. nginx gets its best settings for this: a worker per core, sendfile,
# unlimited keep-alive, gzip_static with the .gz files made beforehand (our server keeps compressed static
# files in memory the same way) and gzip for anything else.
# Reports requests/s and p99 latency of both, their ratio, and the server's resident memory at rest and the
# most it reached under the load. Results also go to $OUT (default $BUILD_DIR/bench/http_bench_results.md).
#
#   BUILD_DIR=build bench/run_http_bench.sh   (DURATION=10 THREADS=4 CONNECTIONS=64 REPEAT=3 by default;
#   CASES=regex runs only the cases whose name matches, e.g. CASES='server time|static 1 KiB$')
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
duration=${DURATION:-10}
threads=${THREADS:-4}
conns=${CONNECTIONS:-64}
repeat=${REPEAT:-3}
cases_filter=${CASES:-.}
out=${OUT:-$build/bench/http_bench_results.md}

"$root/scripts/install-deps.sh" --bench
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

harness=$build/bin/qv-service-harness
if [ ! -x "$harness" ] || [ ! -x "$build/bin/QvServer" ]; then
  if [ -f "$build/CMakeCache.txt" ]; then cmake --build "$build" --target qv-service-harness QvServer -j"$(nproc)"
  else BUILD_DIR="$build" "$root/scripts/build.sh"; fi
fi

work=$(mktemp -d /tmp/qv-http-bench.XXXXXX)
chmod 755 "$work"
harness_pid=""
sampler_pid=""
cleanup() {
  [ -n "$sampler_pid" ] && kill "$sampler_pid" 2>/dev/null || true
  [ -n "$harness_pid" ] && kill -TERM "$harness_pid" 2>/dev/null && wait "$harness_pid" 2>/dev/null || true
  [ -f "$work/nginx.pid" ] && "$NGINX" -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
pick_port() {
  local p=$1
  while ! port_free "$p"; do p=$((p + 1)); done
  echo "$p"
}

# --- the staged program folder and its files.
dist=$work/dist
DIST_DIR="$dist" BUILD_DIR="$build" "$root/scripts/stage.sh" >/dev/null
text_of_size() { # deterministic text of n bytes, like a list of stock lines
  awk -v n="$1" 'BEGIN { s = ""; for (i = 0; length(s) < n; i++) s = s sprintf("GOODS%06d\t6901234567%03d\tbarcode stock line %d\n", i, i % 1000, i); printf "%s", substr(s, 1, n) }'
}
text_of_size 1024 > "$dist/wwwroot/bench1k.txt"
text_of_size 102400 > "$dist/wwwroot/bench100k.txt"
for f in bench1k.txt bench100k.txt; do gzip -6 -k -n "$dist/wwwroot/$f"; done
chmod -R a+rX "$dist"
http_port=$(pick_port 28500)
https_port=$(pick_port $((http_port + 1)))
nginx_port=$(pick_port $((https_port + 1)))
printf '[Sys]\r\nhttpport=%s\r\nhttpsport=%s\r\nMaxConnections=500\r\n' "$http_port" "$https_port" > "$dist/QvSys.ini"
printf '[NamedConnections]\r\ndefault=Provider Name=SQLite;Database=%s\r\n' "$dist/DB/QvInOut.db" > "$dist/QvDeploy.ini"

# --- our server.
QT_QPA_PLATFORM=offscreen "$harness" "$dist" > "$work/harness.out" 2> "$work/harness.err" &
harness_pid=$!
for _ in $(seq 1 100); do grep -q listening "$work/harness.out" 2>/dev/null && break; sleep 0.1; done
grep -q "listening http=$http_port" "$work/harness.out" || { cat "$work/harness.out" "$work/harness.err"; exit 1; }
time_text=$(curl -s "http://127.0.0.1:$http_port/QVAPI/getservernowtime")

# --- nginx on the same files, the same time text.
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
cat > "$work/nginx.conf" <<EOF
$user_line
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 8192; }
http {
  access_log off;
  types { text/plain txt; text/html html; }
  sendfile on; tcp_nopush on; tcp_nodelay on;
  keepalive_requests 100000000; keepalive_timeout 120s;
  gzip on; gzip_min_length 1024; gzip_types text/plain; gzip_static on;
  server {
    listen 127.0.0.1:$nginx_port;
    root $dist/wwwroot;
    location = /QVAPI/getservernowtime { default_type "text/html; charset=UTF-8"; return 200 "$time_text"; }
  }
}
EOF
"$NGINX" -p "$work" -c "$work/nginx.conf"
for _ in $(seq 1 50); do port_free "$nginx_port" || break; sleep 0.1; done

# Both serve the same bytes.
for path in /bench1k.txt /bench100k.txt; do
  cmp <(curl -s "http://127.0.0.1:$http_port$path") <(curl -s "http://127.0.0.1:$nginx_port$path")
  cmp <(curl -s --compressed "http://127.0.0.1:$http_port$path") "$dist/wwwroot/${path#/}"
done

rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$harness_pid/status"; }
rss_rest=$(rss_kib)
: > "$work/rss.samples"
( while :; do rss_kib >> "$work/rss.samples"; sleep 0.25; done ) &
sampler_pid=$!

# One wrk run: "requests/s p99" (p99 in milliseconds).
run_wrk() {
  local url=$1; shift
  wrk -t"$threads" -c"$conns" -d"$duration"s --latency "$@" "$url" > "$work/wrk.out"
  local rps p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk.out")
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us$/, "", v); v /= 1000} else if (v ~ /ms$/) {sub(/ms$/, "", v)} else if (v ~ /s$/) {sub(/s$/, "", v); v *= 1000}; printf "%.2f", v}' "$work/wrk.out")
  grep -q "Non-2xx" "$work/wrk.out" && echo "warning: non-2xx replies for $url" >&2
  echo "$rps $p99"
}

cases=("server time|/QVAPI/getservernowtime|" "static 1 KiB|/bench1k.txt|" "static 1 KiB, gzip|/bench1k.txt|gzip"
       "static 100 KiB|/bench100k.txt|" "static 100 KiB, gzip|/bench100k.txt|gzip")
{
  echo "# Request service against nginx"
  echo
  echo "wrk -t$threads -c$conns -d${duration}s on loopback, $(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC');"
  echo "medians of $repeat alternating rounds; load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)."
  echo "nginx $("$NGINX" -v 2>&1 | sed 's/.*\///') with worker_processes auto, sendfile, gzip_static."
  echo
  echo "| case | QvServer req/s | QvServer p99 ms | nginx req/s | nginx p99 ms | req/s ratio | load average |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
} > "$work/table.md"
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }
for c in "${cases[@]}"; do
  IFS='|' read -r name path enc <<< "$c"
  grep -Eq -- "$cases_filter" <<< "$name" || continue
  hdr=()
  [ -n "$enc" ] && hdr=(-H "Accept-Encoding: gzip")
  # A short warm-up of each, then REPEAT rounds that take turns (ours, nginx), so that a load that comes and
  # goes on the machine falls on both; the medians are reported.
  wrk -t"$threads" -c"$conns" -d2s "${hdr[@]}" "http://127.0.0.1:$http_port$path" > /dev/null
  wrk -t"$threads" -c"$conns" -d2s "${hdr[@]}" "http://127.0.0.1:$nginx_port$path" > /dev/null
  : > "$work/q.runs"
  : > "$work/n.runs"
  for _ in $(seq 1 "$repeat"); do
    run_wrk "http://127.0.0.1:$http_port$path" "${hdr[@]}" >> "$work/q.runs"
    run_wrk "http://127.0.0.1:$nginx_port$path" "${hdr[@]}" >> "$work/n.runs"
  done
  q_rps=$(awk '{print $1}' "$work/q.runs" | median)
  q_p99=$(awk '{print $2}' "$work/q.runs" | median)
  n_rps=$(awk '{print $1}' "$work/n.runs" | median)
  n_p99=$(awk '{print $2}' "$work/n.runs" | median)
  ratio=$(awk -v a="$q_rps" -v b="$n_rps" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
  # The machine may be shared: the 1-minute load average after the case's rounds goes with its numbers.
  printf '| %s | %.0f | %.2f | %.0f | %.2f | %s | %s |\n' "$name" "$q_rps" "$q_p99" "$n_rps" "$n_p99" "$ratio" \
    "$(cut -d' ' -f1 /proc/loadavg)" >> "$work/table.md"
done
kill "$sampler_pid" 2>/dev/null || true
wait "$sampler_pid" 2>/dev/null || true
sampler_pid=""
rss_load=$(sort -n "$work/rss.samples" | tail -1)
{
  echo
  echo "QvServer resident memory: $((rss_rest / 1024)) MiB at rest, at most $((rss_load / 1024)) MiB under the load."
  echo "Target: at least 1.0 of nginx's requests/s for the server time and 1 KiB static, 0.80 in the other cases."
} >> "$work/table.md"
mkdir -p "$(dirname "$out")"
cp "$work/table.md" "$out"
cat "$out"
