#!/usr/bin/env bash
# package.sh [BUILD_DIR]: builds norvel-seal_<version>_amd64.deb from a
# configured build folder (build/ by default), lists what it holds and has
# lintian check it. The package lands in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
packages=(dpkg-dev fakeroot lintian)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G "Unix Makefiles" >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/norvel-seal_*_amd64.deb | head -n 1)
echo "== $deb"
dpkg-deb -I "$deb" | sed -n '/Package:/,$p'
echo "== contents"
dpkg-deb -c "$deb"
echo "== lintian"
# lintian refuses to run as root unless told; it only reads the package.
lintian --allow-root --fail-on error --tag-display-limit 0 "$deb"
echo "lintian: no errors"
