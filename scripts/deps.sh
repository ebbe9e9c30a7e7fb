#!/usr/bin/env bash
# Installs what building and testing Velmora needs on Debian, once: the host
# compiler and GoogleTest, the mingw-w64 cross compiler, 32-bit Wine, Xvfb and
# the input and screenshot tools. Packages already there are left alone.
set -euo pipefail

packages=(cmake make g++ googletest libgtest-dev python3
          g++-mingw-w64-i686 binutils-mingw-w64-i686
          wine wine32:i386 xvfb xdotool imagemagick)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
fi
as_root apt-get update -qq
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" \
  >/dev/null
