# Sourced by the Wine test scripts: which wine to run and a quiet, offline environment.
# No Mono or Gecko installer prompts, no menu entries, no debug chatter.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

if command -v wine64 >/dev/null; then
  WINE=wine64
elif [[ -x /usr/lib/wine/wine64 ]]; then
  WINE=/usr/lib/wine/wine64
else
  WINE=wine
fi
if command -v wineserver >/dev/null; then
  WINESERVER=wineserver
else
  WINESERVER=/usr/lib/wine/wineserver
fi
