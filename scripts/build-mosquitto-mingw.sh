#!/usr/bin/env bash
# Builds libmosquitto, the MQTT client library, for a mingw-w64 toolchain from Debian's
# source package: static, without TLS (there is no OpenSSL for mingw here), threads, cJSON
# or SOCKS. Usage: scripts/build-mosquitto-mingw.sh TRIPLET OUTDIR
# TRIPLET is i686-w64-mingw32 or x86_64-w64-mingw32; OUTDIR gets lib/libmosquitto.a and
# include/. Both are cached: the source is fetched once into build/debian-source (shared by
# every tree), and a tree whose library is built from that source does nothing.
set -euo pipefail
[[ $# -eq 2 ]] || { echo "usage: $0 TRIPLET OUTDIR" >&2; exit 2; }
triplet=$1 out=$2
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
toolchain=$repo/cmake/toolchain-mingw-${triplet%%-*}.cmake
[[ -f $toolchain ]] || { echo "$0: no toolchain file for $triplet" >&2; exit 2; }
mkdir -p "$out"

# What the library is built with; a change rebuilds it.
options=(-DWITH_STATIC_LIBRARIES=ON -DWITH_TLS=OFF -DWITH_THREADING=OFF -DWITH_CJSON=OFF
         -DWITH_SOCKS=OFF -DWITH_SRV=OFF -DWITH_BROKER=OFF -DWITH_CLIENTS=OFF -DWITH_APPS=OFF
         -DWITH_PLUGINS=OFF -DDOCUMENTATION=OFF -DWITH_LIB_CPP=OFF)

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

# The source through apt (scripts/debian-source.sh, which also keeps two configures from
# fetching and building at once).
source "$here/debian-source.sh"
fetch_source mosquitto libmosquitto-dev
build_library
