#!/usr/bin/env bash
# Installs the browser tests' npm packages, exactly as package-lock.json
# names them, into DIR (in the build tree; nothing under the sources).
# Usage: tests/browser/install.sh DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dir="$1"
mkdir -p "$dir"
if ! command -v npm >/dev/null; then
  "$here/../../tools/install-deps.sh" --only npm
fi
# Again only when the lock changed since the last install.
if [ -d "$dir/node_modules/playwright-core" ] && cmp -s "$here/package-lock.json" "$dir/package-lock.json"; then
  exit 0
fi
cp "$here/package.json" "$here/package-lock.json" "$dir/"
cd "$dir"
npm ci --no-audit --no-fund --ignore-scripts --loglevel=error
