#!/usr/bin/env bash
# Makes the private Wine prefix the Windows tests run in, once: WINE_DIR/prefix, whose COM1
# to COM32 are WINE_DIR/ports/com1 to com32 (the pty relay points WINE_DIR/ports at its
# pseudo-terminals). Usage: make_wine_prefix.sh WINE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine_env.sh"

wine_dir=$(mkdir -p "$1" && cd "$1" && pwd)
export WINEPREFIX=$wine_dir/prefix
ready=$WINEPREFIX/.indicator-settings
# Windows are left unmanaged: with no window manager on the display, Wine would otherwise
# wait two seconds for one each time a window is destroyed. "MS Sans Serif", the face the
# window is laid out in, is Tahoma: Wine's own MS Sans Serif stops at 20 pixels, too small
# for the reading, and at the text size lacks the window's Cyrillic letters.
settings=$(
  printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
  for n in $(seq 1 32); do printf '"COM%d"="%s/ports/com%d"\n' "$n" "$wine_dir" "$n"; done
  printf '\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\n"Managed"="N"\n'
  printf '\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes]\n'
  printf '"MS Sans Serif"="Tahoma"\n'
)

exec {lock}>"$wine_dir/setup.lock"
flock "$lock"
[[ -f $ready && $(<"$ready") == "$settings" ]] && exit 0

echo "wine: making the test prefix in $WINEPREFIX" >&2
# The wineserver started here lives on after us: it must not hold our lock.
timeout 600 "$WINE" wineboot -i {lock}>&- >/dev/null 2>&1
# Wine's own scalable fonts (Debian's fonts-wine: Tahoma, Marlett for the caption buttons,
# ...) where Windows keeps its fonts: this Wine does not look for them in its data directory.
for font in /usr/share/wine/fonts/*.ttf; do
  ln -sf "$font" "$WINEPREFIX/drive_c/windows/Fonts/"
done
printf '%s\n' "$settings" >"$wine_dir/settings.reg"
timeout 120 "$WINE" regedit /S "$wine_dir/settings.reg" {lock}>&- >/dev/null 2>&1
# Restart so the serial ports are made from the new registry before any test runs.
"$WINESERVER" -k {lock}>&- 2>/dev/null || true
timeout 120 "$WINE" cmd /c exit {lock}>&- >/dev/null 2>&1
timeout 120 "$WINESERVER" -w {lock}>&- 2>/dev/null || true
printf '%s\n' "$settings" >"$ready"
