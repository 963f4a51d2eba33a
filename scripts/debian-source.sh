# Sourced by the scripts that build a library for a mingw-w64 toolchain from Debian's source
# package (scripts/build-*-mingw.sh): the source fetched through apt once, and the lock that
# keeps two configures (the win32 and win64 trees) from fetching and building at once.
#
# The source comes through apt, from the machine's own apt sources turned into deb-src
# entries, with apt's lists and caches kept under build/: the system's apt state stays
# untouched and no archive address is written into the repository.
#
# Set before sourcing: repo (the repository's root). It sets sources, the folder the sources
# are unpacked into (build/debian-source, shared by every tree, or $INDICATOR_DEBIAN_SOURCE),
# and takes the lock on it.

sources=${INDICATOR_DEBIAN_SOURCE:-$repo/build/debian-source}
mkdir -p "$sources"
exec {debian_source_lock}>"$sources/lock"
flock "$debian_source_lock"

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

# fetch_source PACKAGE INSTALLED: Debian's source package PACKAGE, unpacked with its patches
# into $sources/PACKAGE, its version in $sources/PACKAGE.version: the version of the
# installed binary package INSTALLED when the archive still has it, so that the Windows
# library is the Linux one; the newest otherwise. Once: nothing when it is there.
fetch_source() {
  local name=$1 installed=$2
  [[ -f $sources/$name.version ]] && return
  local apt_dir=$sources/apt unpack=$sources/unpack
  rm -rf "$apt_dir" "$unpack" "${sources:?}/$name"
  mkdir -p "$apt_dir"/{state/lists/partial,cache/archives/partial,sources.list.d} "$unpack"
  write_source_entries "$apt_dir/sources.list.d"
  local apt_options=(-o "Dir::State=$apt_dir/state" -o "Dir::Cache=$apt_dir/cache"
                     -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d")
  # As root apt downloads as _apt, which cannot write into the build tree.
  ((EUID != 0)) || apt_options+=(-o "APT::Sandbox::User=root")
  apt-get "${apt_options[@]}" -qq update
  local wanted package=$name
  wanted=$(dpkg-query -W -f='${Version}' "$installed" 2>/dev/null || true)
  if [[ -n $wanted ]] &&
     apt-cache "${apt_options[@]}" showsrc "$name" | grep -qx "Version: $wanted"; then
    package=$name=$wanted
  fi
  (cd "$unpack" && apt-get "${apt_options[@]}" -qq source "$package" >/dev/null)
  local unpacked=("$unpack/$name"-*/)
  [[ -d ${unpacked[0]} ]] || { echo "$0: apt-get source $package unpacked nothing" >&2; exit 1; }
  mv "${unpacked[0]}" "$sources/$name"
  dpkg-parsechangelog -l "$sources/$name/debian/changelog" -S Version >"$sources/$name.version"
  rm -rf "$unpack" "$apt_dir"
}
