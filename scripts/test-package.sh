#!/usr/bin/env bash
# The Debian package as a user gets it: built, checked by lintian, installed with apt-get,
# its programs, desktop entry and (with the hub) service tried, then purged, leaving no
# file, account or unit behind. It installs and removes the package on this machine, so it
# needs root (CI runs as root); a package left by an interrupted run is purged first.
set -euo pipefail
cd "$(dirname "$0")/.."
((EUID == 0)) || { echo "test-package: installs a package on this machine: run it as root" >&2; exit 1; }
scripts/bootstrap.sh build test qt hub wedge package

# What the package holds, then the package: as the package target makes it, without building
# the test suites.
cmake --preset linux >/dev/null
cmake --build --preset linux --target package_contents
(cd build/linux && cpack)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/linux/CMakeCache.txt)
deb=$PWD/build/linux/indicator_${version}_$(dpkg --print-architecture).deb

fail() { echo "test-package: $*" >&2; exit 1; }
expect_equal() { [[ $1 == "$2" ]] || fail "$3: got '$1', expected '$2'"; }
installed() { dpkg-query -W -f='${db:Status-Status}' indicator 2>/dev/null | grep -qx installed; }
apt() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -qq "$@" >/dev/null; }

echo "== lintian"
# Warnings are shown and allowed; an error fails.
status=0
report=$(lintian --fail-on error "$deb" 2>&1) || status=$?
grep -v '^running with root privileges' <<<"$report" || true
((status == 0)) || fail "lintian found errors in $(basename "$deb")"

echo "== install"
! installed || apt purge indicator
helpers=()
cleanup() {
  for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
  if installed; then apt purge indicator || true; fi
}
trap cleanup EXIT
apt install "$deb"
installed || fail "apt-get did not install $deb"
expect_equal "$(dpkg-query -W -f='${Version}' indicator)" "$version" "package version"
mapfile -t files < <(dpkg -L indicator)

echo "== programs"
expect_equal "$(indicator-sim --version)" "indicator-sim $version" "indicator-sim --version"
expect_equal "$(indicator-wedge --version)" "indicator-wedge $version" "indicator-wedge --version"
# The window has no command line: it must start and keep running (on Qt's offscreen
# platform) rather than fail on a missing library or plugin.
status=0
QT_QPA_PLATFORM=offscreen timeout 3 indicator >/dev/null 2>&1 || status=$?
expect_equal "$status" 124 "the window, still running after 3 s (124: ended by timeout)"
for program in $(printf '%s\n' "${files[@]}" | sed -n 's|^/usr/bin/||p'); do
  man -w "$program" >/dev/null 2>&1 || fail "$program has no manual page"
done

echo "== desktop entry"
desktop-file-validate /usr/share/applications/indicator.desktop /usr/share/applications/indicator-wedge.desktop
icon=$(sed -n 's/^Icon=//p' /usr/share/applications/indicator.desktop)
[[ -f /usr/share/icons/hicolor/scalable/apps/$icon.svg ]] || fail "no scalable icon $icon"
for png in /usr/share/icons/hicolor/*x*/apps/"$icon".png; do
  size=$(basename "$(dirname "$(dirname "$png")")")
  file "$png" | grep -q "PNG image data, ${size/x/ x }," || fail "$png is not $size"
done

# The hub's part: run when the package holds the hub.
if printf '%s\n' "${files[@]}" | grep -qx /usr/bin/indicator-hub; then
  echo "== hub"
  expect_equal "$(indicator-hub --version)" "indicator-hub $version" "indicator-hub --version"
  indicator-hub ports >/dev/null
  unit=/lib/systemd/system/indicator-hub.service
  systemd-analyze verify "$unit"
  user=$(sed -n 's/^User=//p' "$unit")
  id -nG "$user" | grep -qw dialout || fail "the service's user $user is not in dialout"
  dpkg-query -W -f='${Conffiles}' indicator | grep -q ' /etc/indicator/hub.toml ' ||
    fail "/etc/indicator/hub.toml is not a conffile"
  expect_equal "$(stat -c '%a %U:%G' /etc/indicator/hub.toml)" "640 root:$user" \
    "/etc/indicator/hub.toml's mode and owners (it holds secrets)"
  work=$(mktemp -d)
  chown "$user" "$work"

  # The example configuration is one the hub takes: serve keeps running on it (its scale's
  # port is missing, so it keeps trying); a bad file would end it at once with exit 2.
  status=0
  timeout 2 runuser -u "$user" -- indicator-hub serve --config /etc/indicator/hub.toml \
    2>"$work/example.err" || status=$?
  expect_equal "$status" 124 "serve on the example configuration, still running after 2 s (124); it said: $(head -3 "$work/example.err")"

  # The unit's command line, as its user, on a simulated indicator: its reading reaches the
  # CSV log and, once the hub serves HTTP (its routes are in the program), HTTP. The
  # service's configuration file is the test's for the while (the purge removes it).
  runuser -u "$user" -- indicator-sim --ports-dir "$work" --lines WN001.250kg --rate 20 \
    >"$work/sim.out" 2>"$work/sim.err" &
  helpers+=($!)
  for _ in $(seq 100); do [[ -s $work/sim.out ]] && break; sleep 0.1; done
  pty=$(awk '{print $2; exit}' "$work/sim.out")
  [[ -c $pty ]] || fail "the simulator did not start: $(cat "$work/sim.err")"
  printf '[scale.bench]\nport = "%s"\n\n[log]\ndirectory = "%s"\n' "$pty" "$work/log" \
    >/etc/indicator/hub.toml
  http_port=
  if grep -aq /api/scales /usr/bin/indicator-hub; then
    http_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    printf '\n[server]\nlisten = "127.0.0.1:%s"\n' "$http_port" >>/etc/indicator/hub.toml
  fi
  read -ra command <<<"$(sed -n 's/^ExecStart=//p' "$unit")"
  runuser -u "$user" -- "${command[@]}" 2>"$work/hub.err" &
  helpers+=($!)
  for _ in $(seq 100); do
    grep -qs 1.250 "$work"/log/bench-*.csv && break
    sleep 0.2
  done
  grep -qs 1.250 "$work"/log/bench-*.csv ||
    fail "no reading in the CSV log; the hub said: $(cat "$work/hub.err")"
  if [[ -n $http_port ]]; then
    reading=
    for _ in $(seq 100); do
      reading=$(curl -fsS "http://127.0.0.1:$http_port/api/scales/bench" 2>/dev/null || true)
      [[ $reading == *1.250* ]] && break
      sleep 0.2
    done
    [[ $reading == *1.250* ]] || fail "no reading over HTTP: '$reading'; the hub said: $(cat "$work/hub.err")"
  fi
  for pid in "${helpers[@]}"; do kill "$pid"; wait "$pid" 2>/dev/null || true; done
  helpers=()
  rm -rf "$work"

  # An administrator's enable: the purge must take the unit's links away too.
  systemctl enable --quiet indicator-hub.service
  records_made=yes
fi

echo "== purge"
apt purge indicator
! installed || fail "indicator is still installed"
for path in "${files[@]}"; do
  [[ -d $path ]] && continue  # shared directories stay; ours are checked below
  [[ ! -e $path && ! -L $path ]] || fail "$path is left after the purge"
done
# The example configuration's run made a records database: the purge keeps it (and its key).
if [[ -n ${records_made:-} ]]; then
  [[ -f /var/lib/indicator/records.db && -f /var/lib/indicator/records.key ]] ||
    fail "the purge removed the weighing records"
  rm -rf /var/lib/indicator
fi
for dir in /etc/indicator /usr/share/doc/indicator /var/log/indicator /var/lib/indicator; do
  [[ ! -e $dir ]] || fail "$dir is left after the purge"
done
! getent passwd indicator >/dev/null || fail "the account indicator is left after the purge"
! getent group indicator >/dev/null || fail "the group indicator is left after the purge"
left=$(find /etc/systemd /lib/systemd /var/lib/systemd -name '*indicator-hub*' 2>/dev/null)
[[ -z $left ]] || fail "unit files left after the purge:" $left
echo "test-package: $(basename "$deb") installed, tried and purged cleanly"
