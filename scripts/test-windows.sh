#!/usr/bin/env bash
# The Windows builds. The shipped 32-bit exe is built and checked (this kernel cannot run
# 32-bit code); the 64-bit build's suites run under Wine, with COM ports backed by
# pseudo-terminals and an Xvfb display for the window. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh build test windows hub

source scripts/check-exe.sh

echo "== win32"
cmake --preset win32 >/dev/null
cmake --build --preset win32
check_exe build/win32/app/indicator.exe pei-i386 i686-w64-mingw32-objdump

echo "== win64"
cmake --preset win64 >/dev/null
cmake --build --preset win64
check_exe build/win64/app/indicator.exe pei-x86-64 x86_64-w64-mingw32-objdump

source tests/support/wine/wine_env.sh
wine_dir=$PWD/build/win64/wine
export WINEPREFIX=$wine_dir/prefix
# A wineserver left over from an interrupted run of ours is stopped first.
[[ -d $WINEPREFIX ]] && { "$WINESERVER" -k 2>/dev/null || true; }
DISPLAY= tests/support/wine/make_wine_prefix.sh "$wine_dir"

xvfb_pid=
cleanup() {
  "$WINESERVER" -k 2>/dev/null || true
  [[ -z $xvfb_pid ]] || kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

# A display of our own, numbered by the server; the session must find it from the start.
coproc XVFB { exec Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp -noreset 2>/dev/null; }
xvfb_pid=$XVFB_PID
read -r -t 30 display_number <&"${XVFB[0]}" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$display_number

# One persistent session for every test: each test program then starts in a fraction of a
# second, and the session's serial ports are in place before the first one. Its output goes
# nowhere: the wineserver opens each port's pseudo-terminal, and every hang-up of one makes
# it print its whole object table.
"$WINESERVER" -p </dev/null >/dev/null 2>&1
timeout 120 "$WINE" cmd /c exit </dev/null >/dev/null 2>&1

ctest --preset win64
