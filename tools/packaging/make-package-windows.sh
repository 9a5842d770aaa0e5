#!/usr/bin/env bash
# make package-windows: a release cross build (mingw-w64) laid out as a
# Windows developer expects it (bin, include, lib with the import libraries,
# share\doc), zipped, and an NSIS installer of the same files for the
# current user. Output in build/windows-package.
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/install-deps.sh --only libcli11-dev libasio-dev nsis zip unzip
tools/install-windows-deps.sh

version=$(sed -n 's/^project(qzkelra VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
out=build/windows-package
name=qzkelra-$version-win64
stage=$out/$name
rm -rf "$out/stage" "$stage" "$out/$name.zip" "$out/$name-setup.exe" "$out/lists"
cmake --preset mingw -B "$out/build" -DCMAKE_BUILD_TYPE=Release -DQZKELRA_BUILD_TESTS=OFF >/dev/null
cmake --build "$out/build" -j6
cmake --install "$out/build" --prefix "$PWD/$out/stage" >/dev/null

# The installed tree, rearranged: no man pages or bash completion on
# Windows; the documentation, licence and examples under share\doc.
mkdir -p "$stage/share/doc/qzkelra"
cp -r "$out/stage/bin" "$out/stage/include" "$out/stage/lib" "$stage/"
mkdir -p "$stage/share/qzkelu"
cp "$out/stage/share/qzkelu/default-system.json" "$stage/share/qzkelu/"
cp README.md CHANGELOG.md docs/*.md docs/example-host.c docs/example-system.json \
  docs/example-script.jsonl docs/performance.png "$stage/share/doc/qzkelra/"
# Texts for Notepad: CRLF line ends.
sed 's/$/\r/' LICENSE >"$stage/share/doc/qzkelra/LICENSE.txt"
sed "s/@VERSION@/$version/g; s/\$/\r/" tools/packaging/README-windows.txt >"$stage/README.txt"
for f in qzkelra.dll qzkelu.dll qzhuxu.dll kelra.exe qzkelud.exe; do
  [ -f "$stage/bin/$f" ] || { echo "make-package-windows: bin/$f missing" >&2; exit 1; }
done
for f in libqzkelra.dll.a libqzkelu.dll.a libqzhuxu.dll.a; do
  [ -f "$stage/lib/$f" ] || { echo "make-package-windows: lib/$f missing" >&2; exit 1; }
done

(cd "$out" && zip -qr -X "$name.zip" "$name")

# The installer's file lists, from the staged tree: what to install, and
# what the uninstaller takes away again (files, then folders deepest first).
mkdir -p "$out/lists"
{
  (cd "$stage" && find . -type d | sort) | while read -r d; do
    rel=${d#./}
    win=${rel//\//\\}
    if [ "$rel" = "." ]; then echo "SetOutPath \"\$INSTDIR\""; else echo "SetOutPath \"\$INSTDIR\\$win\""; fi
    (cd "$stage/$rel" && find . -maxdepth 1 -type f | sort) | while read -r f; do
      echo "File \"$PWD/$stage/${rel#.}/${f#./}\""
    done
  done
} >"$out/lists/files.nsh"
{
  (cd "$stage" && find . -type f | sort) | while read -r f; do
    rel=${f#./}
    echo "Delete \"\$INSTDIR\\${rel//\//\\}\""
  done
  (cd "$stage" && find . -mindepth 1 -type d | sort -r) | while read -r d; do
    rel=${d#./}
    echo "RMDir \"\$INSTDIR\\${rel//\//\\}\""
  done
} >"$out/lists/unfiles.nsh"
makensis -V2 -DVERSION="$version" -DSTAGE="$PWD/$stage" -DLISTS="$PWD/$out/lists" \
  -DOUTFILE="$PWD/$out/$name-setup.exe" tools/packaging/qzkelra.nsi
ls -l "$out/$name.zip" "$out/$name-setup.exe"
