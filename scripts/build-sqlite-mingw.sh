#!/usr/bin/env bash
# Builds SQLite for a mingw-w64 toolchain from Debian's source package: the amalgamation
# (sqlite3.c, made from the source tree by its own configure and tclsh) compiled into a
# static library, thread-safe, without loadable extensions.
# Usage: scripts/build-sqlite-mingw.sh TRIPLET OUTDIR
# TRIPLET is i686-w64-mingw32 or x86_64-w64-mingw32; OUTDIR gets lib/libsqlite3.a and
# include/sqlite3.h. Both are cached: the source is fetched once into build/debian-source
# (shared by every tree), and a tree whose library is built from that source does nothing.
set -euo pipefail
[[ $# -eq 2 ]] || { echo "usage: $0 TRIPLET OUTDIR" >&2; exit 2; }
triplet=$1 out=$2
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
[[ -f $repo/cmake/toolchain-mingw-${triplet%%-*}.cmake ]] || { echo "$0: no toolchain file for $triplet" >&2; exit 2; }
mkdir -p "$out"

# What the library is compiled with; a change rebuilds it. Debian's own options less what
# the hub has no use for (loadable extensions, the full-text and R-tree modules).
defines=(-DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_SECURE_DELETE
         -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_DEFAULT_MEMSTATUS=0)

# The static library for the toolchain, into $out.
build_library() {
  local stamp
  stamp="$(cat "$sources/sqlite3.version") ${defines[*]}"
  [[ -f $out/built && $(cat "$out/built") == "$stamp" ]] && return
  rm -rf "$out/build" "$out/lib" "$out/include" "$out/built"
  mkdir -p "$out/build" "$out/lib" "$out/include"
  # The amalgamation is the same for every system: configured for this machine, made
  # outside the source tree.
  if ! (cd "$out/build" && "$sources/sqlite3/configure" --disable-tcl --disable-readline &&
          make sqlite3.c) >"$out/build.log" 2>&1; then
    tail -n 40 "$out/build.log" >&2
    echo "$0: SQLite's amalgamation was not made (the whole story: $out/build.log)" >&2
    exit 1
  fi
  "$triplet-gcc-posix" -O2 "${defines[@]}" -c "$out/build/sqlite3.c" -o "$out/build/sqlite3.o"
  "$triplet-ar" rcs "$out/lib/libsqlite3.a" "$out/build/sqlite3.o"
  cp "$out/build/sqlite3.h" "$out/include/"
  rm -rf "$out/build" "$out/build.log"
  echo "$stamp" >"$out/built"
}

# The source through apt (scripts/debian-source.sh, which also keeps two configures from
# fetching and building at once).
source "$here/debian-source.sh"
fetch_source sqlite3 libsqlite3-dev
build_library
