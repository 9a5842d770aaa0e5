#!/usr/bin/env bash
# Runs a Windows program under wine64 in a private prefix; the cross build's
# CMAKE_CROSSCOMPILING_EMULATOR.
# Usage: tools/wine-run.sh [--prefix DIR] program.exe [argument ...]
#   DIR defaults to $WINEPREFIX; one of them must be given, so that a test run
#   never touches the user's own prefix.
#
# Why a wrapper: a plain `wine64 test.exe` starts a wine server and its helper
# processes, which inherit the test's stdout and keep ctest waiting on the pipe.
# Here the first call (under a lock) creates the prefix, then starts one
# persistent server and boots the helpers with stdio detached; later calls find
# the server running and only exec wine64 (a few hundredths of a second).
set -euo pipefail

prefix="${WINEPREFIX:-}"
if [ "${1:-}" = "--prefix" ]; then
  prefix="$2"
  shift 2
fi
if [ -z "$prefix" ] || [ "$#" -eq 0 ]; then
  echo "usage: $0 [--prefix DIR] program.exe [argument ...] (or set WINEPREFIX)" >&2
  exit 2
fi

# Debian installs the loader and server under /usr/lib/wine; /usr/bin only
# has wrappers when the "wine" package is installed as well.
find_tool() {
  local name
  for name in "$@"; do
    if [ -x "/usr/lib/wine/$name" ]; then
      echo "/usr/lib/wine/$name"
      return
    fi
    if command -v "$name" >/dev/null 2>&1; then
      command -v "$name"
      return
    fi
  done
  echo "wine-run.sh: none of $* found (install wine64)" >&2
  exit 127
}
wine=$(find_tool wine64)
wineserver=$(find_tool wineserver64 wineserver)

mkdir -p "$(dirname "$prefix")"
prefix="$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")"
export WINEPREFIX="$prefix" WINEARCH=win64 WINESERVER="$wineserver"
export WINEDEBUG="${WINEDEBUG:--all}"

# Daemons started below must not inherit the lock (fd 9), or every later
# caller waits for them to exit.
exec 9>"$prefix.lock"
flock 9

if [ ! -f "$prefix/.qzkelra-ready" ]; then
  # A prefix without the marker was cut off while being made: start over.
  "$wineserver" -k </dev/null >/dev/null 2>&1 9>&- || true
  rm -rf "$prefix"
  mkdir -p "$prefix"
  # No Mono or Gecko: the tests need neither, and asking for them is slow.
  WINEDLLOVERRIDES="mscoree,mshtml=" "$wine" wineboot -i </dev/null >/dev/null 2>&1 9>&-
  "$wineserver" -w </dev/null >/dev/null 2>&1 9>&-
  touch "$prefix/.qzkelra-ready"
fi

# Exit status 0: a new server was started (it stays 60 s after the last
# client); 2: one runs already.
server=0
"$wineserver" -p60 </dev/null >/dev/null 2>&1 9>&- || server=$?
case "$server" in
  0) "$wine" wineboot </dev/null >/dev/null 2>&1 9>&- ;;
  2) ;;
  *)
    echo "wine-run.sh: wineserver failed with status $server" >&2
    exit 1
    ;;
esac

exec 9>&-
exec "$wine" "$@"
