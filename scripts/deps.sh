#!/usr/bin/env bash
# Installs what building and testing Velmora needs on Debian, once: the host
# compiler and GoogleTest, the mingw-w64 cross compiler, 32-bit Wine and its
# own fonts (the Wine scenarios draw the dialogs in its Tahoma), Xvfb and
# the input and screenshot tools, and the German and English locales the Wine
# scenarios run under (Wine takes the user interface language from the Unix
# locale, and only from one that is generated). Packages already there and
# locales already generated are left alone.
set -euo pipefail

packages=(cmake make g++ googletest libgtest-dev python3
          g++-mingw-w64-i686 binutils-mingw-w64-i686
          wine wine32:i386 fonts-wine xvfb xdotool imagemagick locales)
locales=("de_DE.UTF-8 UTF-8" "en_US.UTF-8 UTF-8")

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  echo "Installing: ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" \
    >/dev/null
}

# locale -a spells de_DE.UTF-8 as de_DE.utf8.
generate_locales() {
  local wanted=() l name
  for l in "${locales[@]}"; do
    name=${l%% *}
    locale -a 2>/dev/null | grep -qix "${name%.UTF-8}.utf8" || wanted+=("$l")
  done
  [ ${#wanted[@]} -eq 0 ] && return 0

  echo "Generating locales: ${wanted[*]}"
  for l in "${wanted[@]}"; do
    # Uncomment the line Debian ships, or add it when there is none.
    if grep -qx "# *$l" /etc/locale.gen; then
      as_root sed -i "s/^# *$l\$/$l/" /etc/locale.gen
    elif ! grep -qx "$l" /etc/locale.gen; then
      echo "$l" | as_root tee -a /etc/locale.gen >/dev/null
    fi
  done
  as_root locale-gen >/dev/null
}

install_packages
generate_locales
