#!/usr/bin/env bash
# The Windows packages. The shipped 32-bit build's zip is opened and every exe in it checked,
# and its installer is checked to be one (this kernel cannot run 32-bit code). The same
# installer for the 64-bit build runs silently under Wine, in the test suites' prefix: the
# files, the Start-menu shortcut and the uninstall entry are checked, then the registered
# uninstaller runs silently and the prefix must be as it was before. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh build test windows hub package
source scripts/check-exe.sh

fail() { echo "test-windows-packages: $*" >&2; exit 1; }
expect_equal() { [[ $1 == "$2" ]] || fail "$3: got '$1', expected '$2'"; }

for preset in win32 win64; do
  echo "== $preset package"
  cmake --preset "$preset" >/dev/null
  # What the packages hold, then the packages, as the package target makes them, without
  # building the test suites.
  cmake --build --preset "$preset" --target package_contents
  (cd "build/$preset" && cpack)
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/win32/CMakeCache.txt)

echo "== zip"
zip=build/win32/indicator-$version-win32.zip
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
unzip -q "$zip" -d "$unpacked"
top=$unpacked/indicator-$version-win32
[[ -d $top ]] || fail "$zip: no folder indicator-$version-win32 at its top"
# Each program's subsystem; an exe not named here fails the check until it is.
declare -A subsystems=([indicator.exe]=gui [indicator-hub.exe]=console)
programs=()
for exe in "$top"/*.exe; do
  name=$(basename "$exe")
  [[ -n ${subsystems[$name]+x} ]] || fail "$zip: unexpected program $name"
  check_exe "$exe" pei-i386 i686-w64-mingw32-objdump "${subsystems[$name]}"
  programs+=("$name")
done
[[ -f $top/indicator.exe ]] || fail "$zip: no indicator.exe"
expect_equal "$(ls "$top" | grep -v '\.exe$' | tr '\n' ' ')" "LICENSE.txt README.txt " "$zip: its other files"
grep -q "^Version $version\. " "$top/README.txt" || fail "README.txt does not give version $version"
! grep -qv $'\r$' "$top/README.txt" "$top/LICENSE.txt" || fail "README.txt or LICENSE.txt has a line not ended by CR LF"

echo "== win32 installer"
file -b "build/win32/indicator-$version-win32.exe" | grep -q 'PE32 executable (GUI) Intel 80386.*Nullsoft Installer' ||
  fail "build/win32/indicator-$version-win32.exe is not a 32-bit NSIS installer"

echo "== win64 installer under Wine"
source tests/support/wine/wine_env.sh
wine_dir=$PWD/build/win64/wine
export WINEPREFIX=$wine_dir/prefix
# Without a display: a silent install shows nothing.
unset DISPLAY
# Each step runs alone, and wineserver -w waits until it and every process it started
# (the uninstaller goes on in a copy of itself) have ended and the registry is saved.
[[ -d $WINEPREFIX ]] && { "$WINESERVER" -k 2>/dev/null || true; }
tests/support/wine/make_wine_prefix.sh "$wine_dir"
"$WINESERVER" -w
wine_run() { "$WINE" "$@" </dev/null; "$WINESERVER" -w; }
reg_value() {
  "$WINE" reg query "$1" /v "$2" </dev/null 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
  "$WINESERVER" -w
}

# What an install and uninstall may leave: nothing, but the user's Temp folder, where the
# uninstaller's copy of itself stays until the next cleanup of Temp.
snapshot() {
  (cd "$WINEPREFIX/drive_c" && find . -path './users/*/Temp' -prune -o -print | sort)
  grep -h '^\[' "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" | sed 's/\] [0-9]*$/]/' | sort
}
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Indicator'
# An installation left by an interrupted run goes first, so that the prefix is as the
# suites left it.
left=$(reg_value "$key" UninstallString)
[[ -z $left ]] || wine_run "${left//\"/}" /S
before=$(snapshot)

wine_run "build/win64/indicator-$version-win64.exe" /S
installed=$WINEPREFIX/drive_c/Program\ Files/Indicator
expected=$(printf '%s\n' "${programs[@]}" LICENSE.txt README.txt Uninstall.exe | sort)
expect_equal "$(ls "$installed")" "$expected" "the files in $installed"
for name in "${programs[@]}"; do
  check_exe "$installed/$name" pei-x86-64 x86_64-w64-mingw32-objdump "${subsystems[$name]}"
done
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Indicator display/Indicator.lnk"
[[ -f $shortcut ]] || fail "no Start-menu shortcut $shortcut"
grep -aqF 'C:\Program Files\Indicator\indicator.exe' "$shortcut" || fail "the shortcut does not open indicator.exe"
expect_equal "$(reg_value "$key" DisplayName)" "Indicator display" "uninstall entry's name"
expect_equal "$(reg_value "$key" DisplayVersion)" "$version" "uninstall entry's version"
uninstall=$(reg_value "$key" UninstallString)
expect_equal "$uninstall" '"C:\Program Files\Indicator\Uninstall.exe"' "uninstall entry's command"

# The hub's part: run when the package holds the hub.
if [[ -f $installed/indicator-hub.exe ]]; then
  hub_version=$("$WINE" 'C:\Program Files\Indicator\indicator-hub.exe' --version </dev/null | tr -d '\r')
  "$WINESERVER" -w
  expect_equal "$hub_version" "indicator-hub $version" "indicator-hub.exe --version"
fi

wine_run "${uninstall//\"/}" /S  # the command as registered, its quotes removed
after=$(snapshot)
[[ $after == "$before" ]] ||
  fail "the uninstall left the prefix changed:"$'\n'"$(diff <(echo "$before") <(echo "$after"))"
rm -rf "$WINEPREFIX"/drive_c/users/*/Temp/~nsu*.tmp
echo "test-windows-packages: zip checked, win64 installer installed and uninstalled cleanly"
