#!/usr/bin/env bash
# The window's title as the X server has it: the program started on a display of its own
# (Qt's xcb platform, as on a Linux desktop), its top-level window found, and its name and
# class read back. Usage: title_on_x11_test.sh INDICATOR. Exit 77: no X server to try on.
set -euo pipefail
indicator=$1
for tool in Xvfb xwininfo xprop; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool (scripts/bootstrap.sh display)"; exit 77; }
done

fail() { echo "title_on_x11_test: $*" >&2; exit 1; }
pids=()
trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done' EXIT

coproc XVFB { exec Xvfb -displayfd 1 -screen 0 800x600x24 -nolisten tcp 2>/dev/null; }
pids+=("$XVFB_PID")
read -r -t 30 display_number <&"${XVFB[0]}" || fail "Xvfb did not start"
export DISPLAY=:$display_number

QT_QPA_PLATFORM=xcb "$indicator" >/dev/null 2>&1 &
pids+=($!)

# The window of 431x111 that the program maps; Qt's helper windows are unmapped or 1x1.
window=
for _ in $(seq 100); do
  window=$(xwininfo -root -children 2>/dev/null | awk '/ 431x111\+/ {print $1; exit}')
  [[ -n $window ]] && break
  sleep 0.1
done
[[ -n $window ]] || fail "no 431x111 window on the display: $(xwininfo -root -children)"

property() { xprop -id "$window" "$1" | sed -n 's/^[^=]*= //p'; }
expected='"Индикатор ТВЛ 7"'
[[ $(property _NET_WM_NAME) == "$expected" ]] || fail "_NET_WM_NAME is $(property _NET_WM_NAME), expected $expected"
# The desktop groups the window under the program's name.
[[ $(property WM_CLASS) == '"indicator", "indicator"' ]] || fail "WM_CLASS is $(property WM_CLASS)"
echo "title_on_x11_test: the window is titled $expected on the X server"
