#!/usr/bin/env bash
# Installs the Debian packages a task needs, once: only what is missing, with one
# `apt-get update` before the first install. Usage: scripts/bootstrap.sh GROUP...
set -euo pipefail

declare -A groups=(
  [build]="cmake ninja-build g++ pkg-config mold"
  [test]="googletest libgtest-dev sqlite3 python3 python3-nacl"
  [qt]="qt6-base-dev qt6-qpa-plugins libgl-dev libglib2.0-dev"
  [display]="xvfb xauth x11-utils x11-xkb-utils trayer"
  [wedge]="libx11-dev libxtst-dev locales"
  [fuzz]="clang libclang-rt-dev"
  [hub]="libboost-dev libcli11-dev nlohmann-json3-dev libtomlplusplus-dev libmosquitto-dev mosquitto libsqlite3-dev libsodium-dev"
  [bench]="python3 python3-serial python3-websockets python3-paho-mqtt python3-nacl libbenchmark-dev qt6-serialport-dev"
  [browser]="chromium chromium-driver python3-selenium"
  [windows]="g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine64 fonts-wine xvfb xauth dpkg-dev mosquitto make tcl autoconf automake libtool"
  [package]="scdoc librsvg2-bin dpkg-dev lintian desktop-file-utils file man-db curl python3 systemd nsis unzip"
)

wanted=()
for group in "$@"; do
  [[ -n "${groups[$group]+x}" ]] || { echo "bootstrap: unknown group '$group'" >&2; exit 2; }
  wanted+=(${groups[$group]})
done

sudo=()
((EUID == 0)) || sudo=(sudo)

# An install that was cut off (a machine switched off, a run stopped) leaves dpkg asking for
# `dpkg --configure -a` and every later apt-get refusing; finish it first.
if [[ -n "$(dpkg --audit 2>/dev/null)" ]]; then
  echo "bootstrap: finishing an interrupted package installation"
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" dpkg --configure -a >/dev/null
fi

missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
((${#missing[@]})) || exit 0

echo "bootstrap: installing ${missing[*]}"
apt=(apt-get -o DPkg::Lock::Timeout=600)
"${sudo[@]}" "${apt[@]}" update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
