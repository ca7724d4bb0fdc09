#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need; only what is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git clang-format
  qt6-base-dev qt6-base-dev-tools libqt6svg6 qt6-qpa-plugins libgl-dev
  libboost1.81-dev libssl-dev zlib1g-dev libsqlite3-dev sqlite3
  libmariadb-dev libpq-dev unixodbc-dev tdsodbc
  rapidjson-dev libcurl4-openssl-dev
  libzxing-dev libjpeg62-turbo-dev libespeak-ng-dev libgsf-1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-noto-cjk xvfb xauth
  openssl curl
  fonts-liberation2 poppler-utils
)
# Only the tests need these (scripts/test.sh passes --tests): LibreOffice converts the .xls files.
if [ "${1:-}" = "--tests" ]; then
  PACKAGES+=(libreoffice-calc-nogui)
fi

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
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
