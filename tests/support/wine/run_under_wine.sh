#!/usr/bin/env bash
# Runs one Windows test program under Wine with pty-backed COM ports; CTest starts every
# Windows test through this. Usage: run_under_wine.sh WINE_DIR PTY_RELAY PROGRAM [ARG...]
# The window tests also need DISPLAY (scripts/test-windows.sh runs an Xvfb).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine_env.sh"
wine_dir=$1 relay=$2
shift 2

"$here/make_wine_prefix.sh" "$wine_dir"
export WINEPREFIX=$wine_dir/prefix

# The COM ports are one set per prefix: one test program at a time.
exec {lock}>"$wine_dir/ports.lock"
flock "$lock"

# Unless a wineserver runs already (scripts/test-windows.sh keeps one), start one that
# lingers a while for the next test, and the session's own programs with it. Both outlive
# this test, so neither may hold CTest's pipes or our lock.
if "$WINESERVER" -p10 </dev/null >/dev/null 2>&1 {lock}>&-; then
  "$WINE" cmd /c exit </dev/null >/dev/null 2>&1 {lock}>&- || true
fi

coproc RELAY { exec "$relay" "$wine_dir/ports"; }
relay_pid=$RELAY_PID relay_out=${RELAY[0]} relay_in=${RELAY[1]}
trap 'kill "$relay_pid" 2>/dev/null || true' EXIT
read -r -t 20 INDICATOR_PTY_RELAY <&"$relay_out"
export INDICATOR_PTY_RELAY

status=0
"$WINE" "$@" {lock}>&- {relay_in}>&- {relay_out}<&- || status=$?
exec {relay_in}>&-
wait "$relay_pid" 2>/dev/null || true
exit "$status"
