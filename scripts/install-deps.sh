#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; only what is missing.
#   scripts/install-deps.sh [--bench]    --bench: also the tools of the benchmarks (wrk, nginx, valgrind)
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git clang-format
  qt6-base-dev qt6-base-dev-tools libqt6svg6 qt6-qpa-plugins libgl-dev qt6-translations-l10n
  libboost1.81-dev libssl-dev zlib1g-dev libsqlite3-dev sqlite3
  libmariadb-dev libpq-dev unixodbc-dev unixodbc tdsodbc
  rapidjson-dev libcurl4-openssl-dev
  libzxing-dev libjpeg62-turbo-dev libespeak-ng-dev libgsf-1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-noto-cjk xvfb xauth x11vnc openbox xcompmgr
  openssl curl
  mariadb-server postgresql odbc-postgresql
  fonts-liberation2 poppler-utils
)
# Only the tests need these (scripts/test.sh passes --tests): LibreOffice converts the .xls files.
if [ "${1:-}" = "--tests" ]; then
  PACKAGES+=(libreoffice-calc-nogui)
fi

BENCH_PACKAGES=(wrk nginx-light valgrind)
[ "${1:-}" = "--bench" ] && PACKAGES+=("${BENCH_PACKAGES[@]}")

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# The database servers are only started by the tests, from their own folders: without an init system (and
# with one) the packages' own services must not start, so invoke-rc.d is told to start nothing meanwhile.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 0755 "$policy"
  own_policy=1
fi
status=0
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" || status=$?
[ $own_policy -eq 1 ] && $SUDO rm -f "$policy"
exit $status
