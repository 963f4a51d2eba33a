#!/usr/bin/env bash
# Builds libmosquitto, the MQTT client library, for a mingw-w64 toolchain from Debian's
# source package: static, without TLS (there is no OpenSSL for mingw here), threads, cJSON
# or SOCKS. Usage: scripts/build-mosquitto-mingw.sh TRIPLET OUTDIR
# TRIPLET is i686-w64-mingw32 or x86_64-w64-mingw32; OUTDIR gets lib/libmosquitto.a and
# include/. Both are cached: the source is fetched once into build/debian-source (shared by
# every tree), and a tree whose library is built from that source does nothing.
#
# The source comes through apt, from the machine's own apt sources turned into deb-src
# entries, with apt's lists and caches kept under build/: the system's apt state stays
# untouched and no archive address is written into the repository.
set -euo pipefail
[[ $# -eq 2 ]] || { echo "usage: $0 TRIPLET OUTDIR" >&2; exit 2; }
triplet=$1 out=$2
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
toolchain=$repo/cmake/toolchain-mingw-${triplet%%-*}.cmake
[[ -f $toolchain ]] || { echo "$0: no toolchain file for $triplet" >&2; exit 2; }
sources=${INDICATOR_DEBIAN_SOURCE:-$repo/build/debian-source}
mkdir -p "$sources" "$out"

# What the library is built with; a change rebuilds it.
options=(-DWITH_STATIC_LIBRARIES=ON -DWITH_TLS=OFF -DWITH_THREADING=OFF -DWITH_CJSON=OFF
         -DWITH_SOCKS=OFF -DWITH_SRV=OFF -DWITH_BROKER=OFF -DWITH_CLIENTS=OFF -DWITH_APPS=OFF
         -DWITH_PLUGINS=OFF -DDOCUMENTATION=OFF -DWITH_LIB_CPP=OFF)

# The machine's apt sources as deb-src entries: deb822 stanzas of Types deb get Types
# deb-src (Signed-By and the rest kept), one-line "deb" entries become "deb-src".
write_source_entries() {
  local into=$1 file
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] || continue
    awk '/^Types:/ { if ($0 ~ /[[:space:]]deb([[:space:]]|$)/) $0 = "Types: deb-src"; else $0 = "Types: none" }
         { print }' "$file" | awk 'BEGIN { RS = ""; ORS = "\n\n" } !/(^|\n)Types: none/' \
      >"$into/$(basename "$file")"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $file ]] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file"
  done | sort -u >"$into/one-line.list"
}

# Debian's source of mosquitto, unpacked with its patches into $sources/mosquitto: the
# version of the installed libmosquitto-dev when the archive still has it, so the Windows
# library is the Linux one; the newest otherwise.
fetch_source() {
  [[ -f $sources/mosquitto.version ]] && return
  local apt_dir=$sources/apt
  rm -rf "$apt_dir" "$sources/unpack" "$sources/mosquitto"
  mkdir -p "$apt_dir"/{state/lists/partial,cache/archives/partial,sources.list.d} "$sources/unpack"
  write_source_entries "$apt_dir/sources.list.d"
  local apt_options=(-o "Dir::State=$apt_dir/state" -o "Dir::Cache=$apt_dir/cache"
                     -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d")
  # As root apt downloads as _apt, which cannot write into the build tree.
  ((EUID != 0)) || apt_options+=(-o "APT::Sandbox::User=root")
  apt-get "${apt_options[@]}" -qq update
  local wanted package=mosquitto
  wanted=$(dpkg-query -W -f='${Version}' libmosquitto-dev 2>/dev/null || true)
  if [[ -n $wanted ]] &&
     apt-cache "${apt_options[@]}" showsrc mosquitto | grep -qx "Version: $wanted"; then
    package=mosquitto=$wanted
  fi
  (cd "$sources/unpack" && apt-get "${apt_options[@]}" -qq source "$package" >/dev/null)
  local unpacked=("$sources"/unpack/mosquitto-*/)
  [[ -d ${unpacked[0]} ]] || { echo "$0: apt-get source $package unpacked nothing" >&2; exit 1; }
  mv "${unpacked[0]}" "$sources/mosquitto"
  dpkg-parsechangelog -l "$sources/mosquitto/debian/changelog" -S Version >"$sources/mosquitto.version"
  rm -rf "$sources/unpack" "$apt_dir"
}

# The static library for the toolchain, into $out.
build_library() {
  local stamp
  stamp="$(cat "$sources/mosquitto.version") ${options[*]}"
  [[ -f $out/built && $(cat "$out/built") == "$stamp" ]] && return
  rm -rf "$out/build" "$out/lib" "$out/include" "$out/built"
  cmake -S "$sources/mosquitto" -B "$out/build" -G Ninja -Wno-dev --log-level=WARNING \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release "${options[@]}" >/dev/null
  cmake --build "$out/build" --target libmosquitto_static >/dev/null
  mkdir -p "$out/lib" "$out/include"
  cp "$out/build/lib/libmosquitto_static.a" "$out/lib/libmosquitto.a"
  cp "$sources/mosquitto/include/mosquitto.h" "$sources/mosquitto/include/mqtt_protocol.h" "$out/include/"
  rm -rf "$out/build"
  echo "$stamp" >"$out/built"
}

# Two configures at once (the win32 and win64 trees) fetch and build one at a time.
exec {lock}>"$sources/lock"
flock "$lock"
fetch_source
build_library
