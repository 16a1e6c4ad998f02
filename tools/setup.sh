#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the program needs.
# Idempotent and non-interactive; runs apt-get through sudo when not root.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config ccache clang-format
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev libqt6opengl6-dev
  libtiff-dev libcups2-dev libcupsimage2-dev libsane-dev libcurl4-openssl-dev libgmime-3.0-dev
  libzip-dev libudev-dev
  # tests, fuzzing and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libspandsp-dev clang-14 libclang-rt-14-dev
  # test peers
  netpbm libtiff-tools imagemagick efax ghostscript poppler-utils
  cups cups-client cups-daemon cups-filters cups-filters-core-drivers
  python3 python3-aiosmtpd dovecot-pop3d python3-pyftpdlib python3-openssl openssl
  sane-utils libsane1 socat zip unzip dbus python3-dbus python3-gi xvfb xauth desktop-file-utils
  # a window manager on the private X server, so that windows get frames as on a desktop, and
  # xwininfo to see where the server has put a window
  openbox x11-utils
  # fonts the program draws with, and the bitmap font the fax font is made from
  fonts-dejavu-core xfonts-base
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# Services that packages start on install (cups, dovecot) are not wanted here: the tests run their own.
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "setup: installed ${missing[*]}"
