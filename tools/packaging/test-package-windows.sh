#!/usr/bin/env bash
# The Windows package under wine, in a prefix of its own: the zip's kelra.exe
# runs from the unpacked folder; the installer, silent (/S) and asked to add
# bin to the user's PATH (/ADDTOPATH), installs for the current user, where
# kelra.exe version runs, by its path and through PATH; its uninstaller,
# silent too, leaves no file, no registry key and the PATH as it was.
# Usage: test-package-windows.sh PACKAGE_FOLDER
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$1
version=$(sed -n 's/^project(qzkelra VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
name=qzkelra-$version-win64
prefix=$PWD/$out/wine-prefix
work=$PWD/$out/test
rm -rf "$prefix" "$work"
mkdir -p "$work"
export WINEDEBUG=-all
wine() { tools/wine-run.sh --prefix "$prefix" "$@" </dev/null | tr -d '\r'; }
fail() { echo "FAIL: $*" >&2; exit 1; }
path_value() { wine reg query 'HKCU\Environment' /v Path 2>/dev/null | sed -n 's/^ *Path *REG_[A-Z_]* *//p'; }

# The zip, unpacked anywhere.
unzip -q "$out/$name.zip" -d "$work"
out_text=$(wine "$work/$name/bin/kelra.exe" version)
grep -q "^version: $version" <<<"$out_text" || fail "zip: kelra.exe version: $out_text"
out_text=$(wine "$work/$name/bin/kelra.exe" terminals)
grep -q "^PXIChassis1 " <<<"$out_text" || fail "zip: kelra.exe terminals: $out_text"

# A PATH of the user's own, which must come back as it was.
wine reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d 'C:\keep' /f >/dev/null
[ "$(path_value)" = 'C:\keep' ] || fail "could not set the user's PATH: $(path_value)"

wine "$PWD/$out/$name-setup.exe" /S /ADDTOPATH
user=$(wine cmd /c 'echo %USERNAME%')
inst_unix="$prefix/drive_c/users/$user/AppData/Local/Programs/qzkelra"
inst='C:\users\'"$user"'\AppData\Local\Programs\qzkelra'
[ -f "$inst_unix/bin/kelra.exe" ] || fail "not installed in $inst_unix"
[ -f "$inst_unix/uninstall.exe" ] || fail "no uninstaller"
out_text=$(wine "$inst\\bin\\kelra.exe" version)
grep -q "^version: $version" <<<"$out_text" || fail "installed kelra.exe version: $out_text"
grep -qi "^library: .*Programs\\\\qzkelra\\\\bin\\\\qzkelra.dll$" <<<"$out_text" ||
  fail "installed kelra.exe loads another DLL: $out_text"
[ "$(path_value)" = 'C:\keep;'"$inst"'\bin' ] || fail "PATH after install: $(path_value)"
out_text=$(wine cmd /c 'kelra.exe version')
grep -q "^version: $version" <<<"$out_text" || fail "kelra.exe through PATH: $out_text"
wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\qzkelra' /v UninstallString >/dev/null ||
  fail "no uninstall entry"

# The uninstaller runs from a copy of itself and returns at once: wait for
# the folder to go.
wine "$inst\\uninstall.exe" /S
for _ in $(seq 300); do [ -e "$inst_unix" ] || break; sleep 0.1; done
if [ -e "$inst_unix" ]; then
  find "$inst_unix" >&2
  fail "the uninstaller left files"
fi
[ "$(path_value)" = 'C:\keep' ] || fail "PATH after uninstall: $(path_value)"
for key in 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\qzkelra' 'HKCU\Software\qzkelra'; do
  if wine reg query "$key" >/dev/null 2>&1; then fail "registry key left: $key"; fi
done
echo "test-package-windows: ok (zip runs; installed, used, uninstalled without a trace)"
