#!/usr/bin/env bash
# Builds libsodium for a mingw-w64 toolchain from Debian's source package: its autotools
# build (autoreconf, as Debian's own build runs it), static, with the C library's stack
# protector left to the program. Users compile with SODIUM_STATIC defined.
# Usage: scripts/build-sodium-mingw.sh TRIPLET OUTDIR
# TRIPLET is i686-w64-mingw32 or x86_64-w64-mingw32; OUTDIR gets lib/libsodium.a and
# include/. Both are cached: the source is fetched once into build/debian-source (shared by
# every tree), and a tree whose library is built from that source does nothing.
set -euo pipefail
[[ $# -eq 2 ]] || { echo "usage: $0 TRIPLET OUTDIR" >&2; exit 2; }
triplet=$1 out=$2
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
[[ -f $repo/cmake/toolchain-mingw-${triplet%%-*}.cmake ]] || { echo "$0: no toolchain file for $triplet" >&2; exit 2; }
mkdir -p "$out"

# What the library is configured with; a change rebuilds it. No stack protector: mingw's
# needs libssp linked into every program. No -march: the exe runs on any x86 of its width.
options=(--host="$triplet" --disable-shared --enable-static --disable-ssp --disable-pie
         --disable-dependency-tracking CC="$triplet-gcc-posix" CFLAGS=-O2)

# The static library for the toolchain, into $out.
build_library() {
  local stamp
  stamp="$(cat "$sources/libsodium.version") ${options[*]}"
  [[ -f $out/built && $(cat "$out/built") == "$stamp" ]] && return
  rm -rf "$out/build" "$out/lib" "$out/include" "$out/built"
  # A copy of the source, so that the fetched one stays as apt unpacked it.
  mkdir -p "$out/build"
  cp -a "$sources/libsodium/." "$out/build/"
  # Its tools talk a lot: what they said is shown when one fails.
  if ! (cd "$out/build" && autoreconf -fi && ./configure --prefix="$out" "${options[@]}" &&
          make -j2 && make install) >"$out/build.log" 2>&1; then
    tail -n 40 "$out/build.log" >&2
    echo "$0: libsodium for $triplet was not built (the whole story: $out/build.log)" >&2
    exit 1
  fi
  rm -rf "$out/build" "$out/build.log" "$out/lib/pkgconfig" "$out/lib/libsodium.la"
  echo "$stamp" >"$out/built"
}

# The source through apt (scripts/debian-source.sh, which also keeps two configures from
# fetching and building at once).
source "$here/debian-source.sh"
fetch_source libsodium libsodium-dev
build_library
