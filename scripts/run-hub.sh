#!/usr/bin/env bash
# The hub on three simulated indicators of different frame styles (w, st and sics as COM1 to
# COM3 of a private ports directory): builds what is missing, serves the dashboard on
# 127.0.0.1:8737 and opens it in the desktop's browser when there is a display. Ctrl-C stops
# everything.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh build test qt hub wedge
cmake --preset linux >/dev/null
cmake --build --preset linux --target indicator-hub indicator-sim

INDICATOR_PORTS="$(mktemp -d)"
export INDICATOR_PORTS
pids=()
cleanup() {
  ((${#pids[@]})) && kill "${pids[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$INDICATOR_PORTS"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

styles=(w st sics)
for i in 1 2 3; do
  build/linux/tools/indicator-sim/indicator-sim --com "$i" --style "${styles[i-1]}" --quiet &
  pids+=($!)
done
for i in 1 2 3; do
  for _ in $(seq 50); do [[ -L "$INDICATOR_PORTS/com$i" ]] && break; sleep 0.1; done
done

address=127.0.0.1:8737
echo "run-hub: scales w, st and sics on COM1 to COM3; dashboard http://$address/ (Ctrl-C stops)"
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]] && command -v xdg-open >/dev/null; then
  (sleep 1; xdg-open "http://$address/" >/dev/null 2>&1 || true) &
fi
build/linux/hub/indicator-hub serve --listen "$address" \
  --scale w=COM1 --scale st=COM2 --scale sics=COM3 &
pids+=($!)
wait "${pids[-1]}"
