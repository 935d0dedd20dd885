#!/usr/bin/env bash
# Copies the browser libraries the dashboard uses (Markdown rendering, HTML sanitising and the line
# diff behind the three-way merge) from their npm packages into web/vendor, where the server serves them with the rest of the dashboard.
# Run by install-deps.sh; web/vendor is not kept in git.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
src="$root/web-vendor"
if [ ! -d "$src/node_modules" ] || [ "$src/package-lock.json" -nt "$src/node_modules/.package-lock.json" ]; then
  (cd "$src" && npm ci --no-audit --no-fund --loglevel=error)
fi
mkdir -p "$root/web/vendor"
copy() {
  # Without the source-map line: the maps are not shipped.
  sed '/^\/\/# sourceMappingURL=/d' "$1" > "$2.tmp" && mv "$2.tmp" "$2"
}
copy "$src/node_modules/marked/lib/marked.esm.js" "$root/web/vendor/marked.js"
copy "$src/node_modules/dompurify/dist/purify.es.mjs" "$root/web/vendor/purify.js"
# The line diff: only its array diff (and the base it extends), as the ES modules the package ships.
mkdir -p "$root/web/vendor/diff"
copy "$src/node_modules/diff/libesm/diff/base.js" "$root/web/vendor/diff/base.js"
copy "$src/node_modules/diff/libesm/diff/array.js" "$root/web/vendor/diff/array.js"
