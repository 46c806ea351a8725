#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the benchmarks and
# the demo need, when they are missing. Says what it installs; quiet when
# everything is there. Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(
  # build and tests (locales: the code page test makes a Big5 locale with localedef)
  g++ cmake ninja-build make pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev locales
  # libFuzzer targets and static analysis
  clang libclang-rt-14-dev clang-tidy cppcheck
  # Qt 6 Widgets and Qt SQL with the SQLite and PostgreSQL drivers
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-psql
  # SQLite's C API, which the data layer runs SQLite on; its command-line
  # client reads tables back in the tests
  libsqlite3-dev sqlite3
  # libpq's header: the PostgreSQL session under Qt's driver is reached directly
  libpq-dev
  # a CJK font so the Chinese captions draw as text, not boxes
  fonts-wqy-microhei
  # LibreOffice Calc and its UNO SDK (headers, cppumaker, type libraries)
  libreoffice-calc libreoffice-dev
  # virtual display and screenshots
  xvfb xauth x11-utils imagemagick
  # the end-to-end demo test drives the real program from outside with it
  xdotool libx11-dev
  # the second database engine, started by the tests themselves
  postgresql
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "deps: installing missing Debian packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "deps: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
echo "deps: done"
