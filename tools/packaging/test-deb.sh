#!/usr/bin/env bash
# The Debian packages as a user gets them: installed with apt-get from
# build/deb, the installed kelra lists the terminals, qzkelud serves through
# socket activation (its installed unit's command), a program built with
# pkg-config from the installed files links the libraries and the example
# host loads the adaptor; then apt-get purge leaves none of the packages'
# files behind. Root only (it installs into /usr).
# Usage: test-deb.sh DEB_FOLDER
set -euo pipefail
cd "$(dirname "$0")/../.."
debs=$1
if [ "$(id -u)" -ne 0 ]; then
  echo "test-deb: installs packages: run as root" >&2
  exit 1
fi
packages=(python3-qzkelra qzkelra-tools libqzkelra-dev libqzkelra14 libqzkelu14 libqzhuxu14)
work=$(mktemp -d /tmp/qzkelra-deb-test.XXXXXX)
purge() { DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true; }
finish() { purge; rm -rf "$work"; }
trap finish EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A copy left from an earlier run would hide what these packages hold.
purge
export DEBIAN_FRONTEND=noninteractive
install_debs() {
  apt-get install -y -qq --no-install-recommends "$PWD/$debs"/libqzkelra14_*.deb \
    "$PWD/$debs"/libqzkelu14_*.deb "$PWD/$debs"/libqzhuxu14_*.deb \
    "$PWD/$debs"/libqzkelra-dev_*.deb "$PWD/$debs"/qzkelra-tools_*.deb \
    "$PWD/$debs"/python3-qzkelra_*.deb
}
if ! install_debs >"$work/apt.log" 2>&1; then
  # Dependencies (gcc, cmake) may need a fresh package list.
  apt-get update -qq && install_debs >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install"; }
fi
for p in "${packages[@]}"; do dpkg-query -L "$p"; done | sort -u >"$work/files"

# The tools, from the installed files only.
[ "$(command -v kelra)" = /usr/bin/kelra ] || fail "kelra is not /usr/bin/kelra"
(cd "$work" && env -u QZKELU_SERVER -u QZKELU_SYSTEM /usr/bin/kelra terminals) >"$work/terminals" ||
  fail "kelra terminals"
grep -q "^PXIChassis1 " "$work/terminals" || fail "kelra terminals: $(cat "$work/terminals")"
/usr/bin/kelra version | grep -qx "library: /usr/\(bin/\.\./\)\?lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/libqzkelra\.so\.14\(\.[0-9.]*\)\?" ||
  fail "kelra version: $(/usr/bin/kelra version)"
/usr/bin/qzkelud --version | grep -q "^qzkelud $(dpkg-parsechangelog -S Version | sed 's/-.*//') " ||
  fail "qzkelud --version"
man -w kelra >/dev/null && man -w 8 qzkelud >/dev/null || fail "man pages"
exec_start=$(sed -n 's/^ExecStart=//p' /usr/lib/systemd/user/qzkelud.service)
[ "$exec_start" = /usr/bin/qzkelud ] || fail "qzkelud.service runs $exec_start"
grep -qx 'ListenStream=%t/qzkelud.sock' /usr/lib/systemd/user/qzkelud.socket || fail "qzkelud.socket"
sock=$work/qzkelud.sock
systemd-socket-activate -l "$sock" "$exec_start" 2>"$work/qzkelud.log" &
service=$!
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.05; done
status=$(timeout 20 /usr/bin/kelra --server "$sock" service status) || fail "service status"
kill -TERM $service && wait $service || fail "qzkelud status $?"
grep -q "^service: qzkelud " <<<"$status" || fail "service status: $status"

# The Python package with Debian's python3, finding the adaptor it was
# installed with: the example session at a test stand.
(cd "$work" && env -u PYTHONPATH -u QZKELRA_LIBRARY -u QZKELU_SERVER -u QZKELU_SYSTEM \
  /usr/bin/python3 "$OLDPWD/python/examples/test_stand.py") >"$work/python.out" 2>&1 ||
  fail "python example: $(cat "$work/python.out")"
grep -q "found by installed with the package" "$work/python.out" ||
  fail "python example: $(cat "$work/python.out")"
grep -q "^PXIChassis1: 157 terminals" "$work/python.out" || fail "python example: $(cat "$work/python.out")"

# A consumer built with pkg-config from the installed files: links the
# libraries (found by the system's loader, no rpath) and loads the adaptor.
pc=(pkg-config --cflags --libs qzkelra qzkelu)
cc tests/kelra/consumer/consumer.c "-DDEFAULT_SYSTEM=\"$(pkg-config --variable=defaultsystem qzkelu)\"" \
  $("${pc[@]}") -o "$work/consumer" || fail "pkg-config consumer does not build"
"$work/consumer" | grep -q "API version 2, session created, status 0" || fail "consumer"
cc docs/example-host.c $(pkg-config --cflags qzkelra) \
  "-DQZKELRA_LIBRARY_FILE=\"$(pkg-config --variable=library qzkelra)\"" -ldl -o "$work/example-host" ||
  fail "example host does not build"
"$work/example-host" | grep -q "PXIChassis1 has 157 terminals" || fail "example host"
echo "installed and used: ${packages[*]}"

# Purged, nothing of theirs is left (folders shared with other packages stay).
purge
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -qv "not-installed\|^$"; then
    fail "$p still known to dpkg: $(dpkg-query -W -f='${Status}' "$p")"
  fi
done
left=0
while read -r f; do
  if [ -e "$f" ] && [ ! -d "$f" ]; then echo "left behind: $f" >&2; left=1; fi
  # An empty folder stays rightly when another package (fish, say) holds it.
  if [ -d "$f" ] && [ -z "$(ls -A "$f")" ] && ! dpkg-query -S "$f" >/dev/null 2>&1; then
    echo "empty folder left: $f" >&2
    left=1
  fi
done <"$work/files"
for f in /etc/systemd/user/sockets.target.wants/qzkelud.socket /var/lib/systemd/deb-systemd-user-helper-enabled/qzkelud.service.dsh-also; do
  [ ! -e "$f" ] || { echo "left behind: $f" >&2; left=1; }
done
[ "$left" = 0 ] || fail "apt-get purge left files"
echo "test-deb: ok (installed, used, purged without a trace)"
