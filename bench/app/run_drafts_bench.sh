#!/usr/bin/env bash
# The companion's drafts screen against murvelbox-server in its own process on 127.0.0.1 with
# 10,000 drafts of about 2 KiB: client mode to the list drawn (cold: empty local cache; warm: the
# cache of the cold run), a search keystroke, the work per frame while flinging (offscreen,
# software rendering).
# Usage: bench/app/run_drafts_bench.sh [build-dir] [drafts]
set -euo pipefail
build=${1:-build}
drafts=${2:-10000}
cmake --build "$build" --target murvelbox-server app_drafts_bench -j2 >/dev/null
source "$(dirname "$0")/../lib/bench_server.sh"
token=bench-token-0123456789
bench_app_folder "$token"
mkdir -p "$work/docs"
python3 - "$app/DRAFTS" "$drafts" <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    status = "Review" if i % 3 == 0 else "Draft"
    text = f"# Idea {i}\n**Date:** 2026-12-01\n**Status:** {status}\n**Tags:** tag{i % 50}, bench\n\n## The Pitch\n"
    while len(text) < 2048:
        text += f"A line of notes about idea {i} that fills the draft to about two kilobytes.\n"
    if i % 7 == 0:
        text += f"\n## Scorecard\n*   **Ease to Create:** {i % 10}\n*   **Utility:** [0-10]\n"
    with open(os.path.join(folder, f"IDEA_{i:05d}.md"), "w") as f:
        f.write(text)
PY

bench_start_server
# The first listing reads every file; the companion's figures are about the companion.
curl -sf -o /dev/null -H "Authorization: Bearer $token" "http://127.0.0.1:$port/api/drafts"
echo "server: murvelbox-server (pid $server_pid) on 127.0.0.1:$port with $drafts drafts of about 2 KiB"

export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
"$build/bin/app_drafts_bench" "http://127.0.0.1:$port" "$token" "$work/docs" "$drafts" cold
"$build/bin/app_drafts_bench" "http://127.0.0.1:$port" "$token" "$work/docs" "$drafts" warm
