#!/usr/bin/env bash
# Fetches the reading font the desktop program bundles (Atkinson Hyperlegible, OFL) from npm into
# app-fonts/node_modules, where src/app/CMakeLists.txt takes it into the program's resources.
# Run by install-deps.sh; app-fonts/node_modules is not kept in git.
set -euo pipefail
dir="$(cd "$(dirname "$0")/.." && pwd)/app-fonts"
if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
fi
