#!/usr/bin/env bash
# Test database servers: a MariaDB and a PostgreSQL server from fresh data folders on free loopback ports,
# run as an unprivileged user, shared by the tests of one ctest run (the fixture "DbServers").
#
#   db_servers.sh start DIR   makes DIR, starts both servers, writes DIR/servers.env:
#                               MYSQL=<connection string>   POSTGRES=<connection string>
#                               PG_ODBC=<ODBC connection text>   PG_ODBC_DRIVER=<driver name>
#                               ODBCSYSINI=<folder of the odbcinst.ini naming that driver>
#   db_servers.sh stop DIR    stops both and removes DIR
#
# A watchdog started with them stops them when the process that ran "start" (ctest) is gone, so no server
# outlives an interrupted run; "stop" is the normal way.
set -uo pipefail

cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || {
  echo "usage: $0 start|stop DIR" >&2
  exit 2
}

pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
runas=()
if [ "$(id -u)" -eq 0 ]; then
  runas=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi

stop_servers() {
  local d=$1
  for name in mysql pg; do
    [ -f "$d/$name.pid" ] || continue
    local pid
    pid=$(cat "$d/$name.pid" 2>/dev/null)
    [ -n "$pid" ] || continue
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    rm -f "$d/$name.pid"
  done
}

if [ "$cmd" = stop ]; then
  [ -d "$dir" ] || exit 0
  [ -f "$dir/watchdog.pid" ] && kill "$(cat "$dir/watchdog.pid")" 2>/dev/null
  stop_servers "$dir"
  rm -rf "$dir"
  echo "db_servers: stopped"
  exit 0
fi

[ "$cmd" = start ] || {
  echo "usage: $0 start|stop DIR" >&2
  exit 2
}

# A previous run's servers in the same folder are ended first.
if [ -d "$dir" ]; then
  [ -f "$dir/watchdog.pid" ] && kill "$(cat "$dir/watchdog.pid")" 2>/dev/null
  stop_servers "$dir"
  rm -rf "$dir"
fi
mkdir -p "$dir"
chmod 0755 "$dir"
data=$(mktemp -d /tmp/qv-dbservers.XXXXXX)
chmod 0755 "$data"
echo "$data" > "$dir/data"
[ ${#runas[@]} -gt 0 ] && chown nobody:nogroup "$data"

fail() {
  echo "db_servers: $*" >&2
  for f in "$data"/*.log; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -20 "$f" >&2; }
  done
  stop_servers "$dir"
  rm -rf "$data"
  exit 1
}

free_port() {
  local p
  for _ in $(seq 1 50); do
    p=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || {
      echo "$p"
      return 0
    }
  done
  return 1
}

password() {
  head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n'
}

command -v mariadbd >/dev/null || [ -x /usr/sbin/mariadbd ] || fail "mariadbd is not installed"
[ -n "$pgbin" ] || fail "PostgreSQL is not installed"

mypass=$(password)
pgpass=$(password)
myport=$(free_port) || fail "no free port"
pgport=$(free_port) || fail "no free port"

# Both data folders are made at once.
(
  "${runas[@]}" mariadb-install-db --no-defaults --datadir="$data/mysql" --auth-root-authentication-method=normal \
    --skip-test-db >"$data/mysql-install.log" 2>&1
) &
myinit=$!
printf '%s\n' "$pgpass" >"$data/pgpass"
[ ${#runas[@]} -gt 0 ] && chown nobody:nogroup "$data/pgpass"
(
  "${runas[@]}" "$pgbin/initdb" -D "$data/pg" -U qv --pwfile="$data/pgpass" -A scram-sha-256 -E UTF8 \
    --locale=C --no-sync >"$data/pg-install.log" 2>&1
) &
pginit=$!
wait $myinit || fail "mariadb-install-db failed"
wait $pginit || fail "initdb failed"
rm -f "$data/pgpass"

cat >"$data/init.sql" <<SQL
CREATE DATABASE IF NOT EXISTS qvtest CHARACTER SET utf8mb4;
CREATE USER IF NOT EXISTS 'qv'@'127.0.0.1' IDENTIFIED BY '$mypass';
CREATE USER IF NOT EXISTS 'qv'@'localhost' IDENTIFIED BY '$mypass';
GRANT ALL PRIVILEGES ON *.* TO 'qv'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO 'qv'@'localhost' WITH GRANT OPTION;
SQL
[ ${#runas[@]} -gt 0 ] && chown nobody:nogroup "$data/init.sql"

mariadbd_bin=$(command -v mariadbd || echo /usr/sbin/mariadbd)
start_mysql() {
  "${runas[@]}" "$mariadbd_bin" --no-defaults --datadir="$data/mysql" --port="$myport" --bind-address=127.0.0.1 \
    --socket="$data/mysql.sock" --pid-file="$data/mysql.pidfile" --init-file="$data/init.sql" \
    --skip-log-bin --innodb-buffer-pool-size=32M --innodb-log-file-size=8M --innodb-flush-log-at-trx-commit=0 \
    --max-connections=600 --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    >"$data/mysql.log" 2>&1 &
  echo $! >"$dir/mysql.pid"
}
start_pg() {
  "${runas[@]}" "$pgbin/postgres" -D "$data/pg" -p "$pgport" -k "$data" -c listen_addresses=127.0.0.1 \
    -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=600 \
    -c shared_buffers=32MB >"$data/pg.log" 2>&1 &
  echo $! >"$dir/pg.pid"
}
start_mysql
start_pg

# The watchdog: ends both servers once ctest (the parent of this script) is gone or "stop" removed DIR.
owner=$PPID
(
  trap '' HUP
  while kill -0 "$owner" 2>/dev/null && [ -f "$dir/mysql.pid" ]; do sleep 1; done
  stop_servers "$dir"
  rm -rf "$data"
) </dev/null >/dev/null 2>&1 &
echo $! >"$dir/watchdog.pid"
disown -a

# Ready when each answers on its port.
# A free port can be taken by another program between the probe and the bind: a server that ended for
# that reason starts again on another port, a few times.
bound_elsewhere() { grep -qiE "address already in use|could not bind|Do you already have another" "$1" 2>/dev/null; }
my_tries=0
pg_tries=0
for _ in $(seq 1 300); do
  if ! kill -0 "$(cat "$dir/mysql.pid")" 2>/dev/null; then
    bound_elsewhere "$data/mysql.log" && [ $my_tries -lt 5 ] || fail "mariadbd ended"
    my_tries=$((my_tries + 1))
    myport=$(free_port) || fail "no free port"
    start_mysql
  fi
  if ! kill -0 "$(cat "$dir/pg.pid")" 2>/dev/null; then
    bound_elsewhere "$data/pg.log" && [ $pg_tries -lt 5 ] || fail "postgres ended"
    pg_tries=$((pg_tries + 1))
    pgport=$(free_port) || fail "no free port"
    start_pg
  fi
  my_ok=0
  pg_ok=0
  grep -q "ready for connections" "$data/mysql.log" 2>/dev/null && my_ok=1
  "$pgbin/pg_isready" -q -h 127.0.0.1 -p "$pgport" 2>/dev/null && pg_ok=1
  [ $my_ok = 1 ] && [ $pg_ok = 1 ] && break
  sleep 0.1
done
[ "${my_ok:-0}" = 1 ] || fail "mariadbd did not start"
[ "${pg_ok:-0}" = 1 ] || fail "postgres did not start"

# PostgreSQL's ODBC driver (booleans as BIT, as SQL Server has them), registered in an odbcinst.ini of this
# run's own (ODBCSYSINI), so no system file
# is needed or touched.
pgodbc=$(ls /usr/lib/*/odbc/psqlodbcw.so /usr/lib/odbc/psqlodbcw.so /usr/lib64/psqlodbcw.so 2>/dev/null | head -1)
[ -n "$pgodbc" ] || fail "PostgreSQL's ODBC driver (odbc-postgresql) is not installed"
mkdir -p "$dir/odbc"
printf '[QvPostgreSQL]\nDescription=PostgreSQL Unicode for the tests\nDriver=%s\nBoolsAsChar=0\n' "$pgodbc" >"$dir/odbc/odbcinst.ini"
: >"$dir/odbc/odbc.ini"
pgdriver=QvPostgreSQL

umask 077
{
  echo "MYSQL=Provider Name=MySQL;Server=127.0.0.1;Port=$myport;Database=qvtest;User ID=qv;Password=$mypass"
  echo "POSTGRES=Provider Name=PostgreSQL;Server=127.0.0.1;Port=$pgport;Database=postgres;User ID=qv;Password=$pgpass"
  echo "PG_ODBC=Driver={$pgdriver};Server=127.0.0.1;Port=$pgport;Database=postgres;Uid=qv;Pwd=$pgpass"
  echo "PG_ODBC_DRIVER=$pgdriver"
  echo "ODBCSYSINI=$dir/odbc"
  echo "PG_PORT=$pgport"
  echo "MYSQL_PORT=$myport"
} >"$dir/servers.env"
echo "db_servers: MariaDB on 127.0.0.1:$myport, PostgreSQL on 127.0.0.1:$pgport"
