#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when something is missing,
# and makes a locale with a decimal comma for the number-conversion tests.
# Usage: tools/install-deps.sh [extra-package ...]
#        tools/install-deps.sh --only [extra-package ...]
# The first form installs what the tests and kelra need (GoogleTest, CLI11,
# pkg-config, tmux, groff, the locale); --only installs the compilers and build tools
# alone, plus the packages named (make demo, make install).
set -euo pipefail

packages=(cmake ninja-build g++)
only=
if [ "${1:-}" = "--only" ]; then
  only=1
  shift
else
  # tmux and groff-base: kelra's terminal and man page checks.
  packages+=(googletest locales libcli11-dev libasio-dev pkg-config tmux groff-base)
  # The Python package's tests and its type check (mypy --strict).
  packages+=(python3 python3-mypy)
fi
need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for p in "${packages[@]}" "$@"; do
  have_pkg "$p" || need+=("$p")
done
if [ "${#need[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    # Not root: say what is missing and how to get it, and stop.
    echo "missing Debian packages; as root run:" >&2
    echo "  apt-get update && apt-get install -y ${need[*]}" >&2
    exit 1
  fi
  echo "installing: ${need[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi

if [ -n "$only" ]; then exit 0; fi

if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "generating locale de_DE.UTF-8"
  if [ "$(id -u)" -ne 0 ]; then
    echo "warning: not root; to generate it run as root: localedef -i de_DE -f UTF-8 de_DE.UTF-8" >&2
  else
    localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "warning: could not generate de_DE.UTF-8"
  fi
fi
