#!/usr/bin/env bash
# make deb: the Debian binary packages from debian/ with debhelper and
# dpkg-buildpackage, built from a copy of the tree in build/deb/src (the
# packages of a build land beside its source folder), then checked with
# lintian: any error fails. Packages and lintian's report in build/deb.
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/install-deps.sh --only debhelper dpkg-dev lintian libcli11-dev libasio-dev pkg-config

version=$(dpkg-parsechangelog -S Version)
out=build/deb
src=$out/src/qzkelra-$version
rm -rf "$out"
mkdir -p "$src"
tar --exclude=./build --exclude=./.git --exclude='./obj-*' -cf - . | tar -xf - -C "$src"
(cd "$src" && dpkg-checkbuilddeps && dpkg-buildpackage -b -uc -us -j6)
mv "$out"/src/*.deb "$out"/src/*.changes "$out"/src/*.buildinfo "$out"/
rm -rf "$out/src"
ls -l "$out"/*.deb

# Every package, errors fail; the warnings that remain are explained in
# docs/packaging.md.
set +e
lintian --info --display-info --fail-on error "$out"/*.changes >"$out/lintian.txt" 2>&1
status=$?
set -e
cat "$out/lintian.txt"
echo "lintian: $(grep -c '^E:' "$out/lintian.txt") errors, $(grep -c '^W:' "$out/lintian.txt") warnings, $(grep -c '^I:' "$out/lintian.txt") notes (build/deb/lintian.txt)"
exit $status
