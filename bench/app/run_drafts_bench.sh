#!/usr/bin/env bash
# The companion's drafts screen with 10,000 drafts of about 2 KiB on a real server on 127.0.0.1:
# client mode to the list drawn, a search keystroke, frames while flinging (offscreen, software).
# Usage: bench/app/run_drafts_bench.sh [build-dir]
set -euo pipefail
build=${1:-build}
cmake --build "$build" --target app_drafts_bench -j2 >/dev/null
export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
"$build/bin/app_drafts_bench"
