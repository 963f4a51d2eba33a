#!/usr/bin/env bash
# The Windows packages. The shipped 32-bit build's zip is opened and every exe in it checked,
# and its installer is checked to be one (this kernel cannot run 32-bit code). The same
# installer for the 64-bit build runs silently under Wine, in the test suites' prefix: the
# files, the Start-menu shortcut and the uninstall entry are checked, then the registered
# uninstaller runs silently and the prefix must be as it was before. With the hub, the install
# sets it up as a service (/SERVICE), which the Service Control Manager starts and stops while
# it serves a pty-backed COM port's reading; the uninstall keeps its configuration until
# /PURGE. Safe to run again. WIN32_TREE and WIN64_TREE name other build trees (default
# build/win32 and build/win64).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh build test windows hub package
source scripts/check-exe.sh

fail() { echo "test-windows-packages: $*" >&2; exit 1; }
expect_equal() { [[ $1 == "$2" ]] || fail "$3: got '$1', expected '$2'"; }

declare -A trees=([win32]=${WIN32_TREE:-build/win32} [win64]=${WIN64_TREE:-build/win64})
for preset in win32 win64; do
  echo "== $preset package"
  cmake --preset "$preset" -B "${trees[$preset]}" >/dev/null
  # What the packages hold, then the packages, as the package target makes them, without
  # building the test suites.
  cmake --build "${trees[$preset]}" --target package_contents
  (cd "${trees[$preset]}" && cpack)
done
win32_tree=${trees[win32]} win64_tree=${trees[win64]}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win32_tree/CMakeCache.txt")

echo "== zip"
zip=$win32_tree/indicator-$version-win32.zip
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
unzip -q "$zip" -d "$unpacked"
top=$unpacked/indicator-$version-win32
[[ -d $top ]] || fail "$zip: no folder indicator-$version-win32 at its top"
# Each program's subsystem; an exe not named here fails the check until it is.
declare -A subsystems=([indicator.exe]=gui [indicator-hub.exe]=console [indicator-wedge.exe]=gui)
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
file -b "$win32_tree/indicator-$version-win32.exe" | grep -q 'PE32 executable (GUI) Intel 80386.*Nullsoft Installer' ||
  fail "$win32_tree/indicator-$version-win32.exe is not a 32-bit NSIS installer"

echo "== win64 installer under Wine"
source tests/support/wine/wine_env.sh
wine_dir=$PWD/$win64_tree/wine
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
[[ -z $left ]] || wine_run "${left//\"/}" /S /PURGE
before=$(snapshot)

# The hub's service comes with it when the package holds the hub; the wedge starts at logon.
wine_run "$win64_tree/indicator-$version-win64.exe" /S /SERVICE /WEDGE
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

# The wedge's part: run when the package holds the wedge.
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
if [[ -f $installed/indicator-wedge.exe ]]; then
  expect_equal "$(reg_value "$run_key" indicator-wedge)" '"C:\Program Files\Indicator\indicator-wedge.exe"' \
    "the wedge's entry to start at logon"
  wedge_shortcut="${shortcut%/*}/Indicator wedge (types weights).lnk"
  [[ -f $wedge_shortcut ]] || fail "no Start-menu shortcut $wedge_shortcut"
fi

# The hub's part: run when the package holds the hub.
if [[ -f $installed/indicator-hub.exe ]]; then
  hub_version=$("$WINE" 'C:\Program Files\Indicator\indicator-hub.exe' --version </dev/null | tr -d '\r')
  "$WINESERVER" -w
  expect_equal "$hub_version" "indicator-hub $version" "indicator-hub.exe --version"

  echo "== the hub's service"
  service_key='HKLM\SYSTEM\CurrentControlSet\Services\indicator-hub'
  expect_equal "$(reg_value "$service_key" ImagePath)" \
    '"C:\Program Files\Indicator\indicator-hub.exe" serve --service --config "C:\ProgramData\Indicator\hub.toml"' \
    "the service's command"
  expect_equal "$(reg_value 'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\indicator-hub' EventMessageFile)" \
    'C:\Program Files\Indicator\indicator-hub.exe' "the event source's messages"
  config=$WINEPREFIX/drive_c/ProgramData/Indicator/hub.toml
  grep -q '^\[scale\.packing\]' "$config" || fail "no example configuration in $config"
  # Started with sc, serving a pty-backed COM port's reading, stopped with net: the suite's
  # test does it, through the relay that plays the device.
  cmake --build "$win64_tree" --target test_hub_win32 pty_relay >/dev/null
  INDICATOR_INSTALLED_SERVICE=1 tests/support/wine/run_under_wine.sh "$wine_dir" "$PWD/$win64_tree/host/pty_relay" \
    "$win64_tree/tests/hub/win32/test_hub_win32.exe" --gtest_filter=HubService.Installed* </dev/null ||
    fail "the installed service did not serve a reading"
  "$WINESERVER" -w
fi

wine_run "${uninstall//\"/}" /S  # the command as registered, its quotes removed
after=$(snapshot)
[[ -z $(reg_value "$run_key" indicator-wedge) ]] || fail "the uninstall left the wedge starting at logon"
kept=$(cd "$WINEPREFIX/drive_c" && find ./ProgramData/Indicator 2>/dev/null | sort)
# The service's configuration (and its readings and log) stays until a purge.
[[ $after == "$(printf '%s\n' "$before" $kept | sort)" || $after == "$before" ]] ||
  fail "the uninstall left the prefix changed:"$'\n'"$(diff <(echo "$before") <(echo "$after"))"
if [[ -n $kept ]]; then
  [[ -z $(reg_value "$service_key" ImagePath) ]] || fail "the uninstall left the service"
  wine_run "$win64_tree/indicator-$version-win64.exe" /S
  wine_run "${uninstall//\"/}" /S /PURGE
  after=$(snapshot)
  [[ $after == "$before" ]] ||
    fail "the uninstall /PURGE left the prefix changed:"$'\n'"$(diff <(echo "$before") <(echo "$after"))"
fi
rm -rf "$WINEPREFIX"/drive_c/users/*/Temp/~nsu*.tmp
echo "test-windows-packages: zip checked, win64 installer installed and uninstalled cleanly"
