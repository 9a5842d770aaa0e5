#!/usr/bin/env bash
# Installs what the Windows cross build and its test run need, only when
# something is missing: mingw-w64 (posix threads) and wine64 (Debian).
# The rest of the build's packages come from tools/install-deps.sh.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for p in g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64; do
  have_pkg "$p" || need+=("$p")
done
if [ "${#need[@]}" -gt 0 ]; then
  echo "installing: ${need[*]}"
  $sudo apt-get update -qq
  # wine's recommendations (fonts, sound, graphics, 32-bit wine) are not
  # needed to run console test programs.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
