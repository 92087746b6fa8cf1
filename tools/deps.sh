#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the program need,
# only those that are missing, so a second run costs nothing.
set -euo pipefail
packages=(
  cmake g++ make pkg-config
  qt6-base-dev libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libdeflate-dev libspng-dev libstb-dev
  fonts-noto-cjk desktop-file-utils
  clang libclang-rt-14-dev
  libqpdf-dev libpoppler-cpp-dev libpoppler-qt6-dev libssl-dev
  qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  qpdf poppler-utils ghostscript imagemagick libnss3-tools openssl xvfb
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
