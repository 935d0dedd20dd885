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
server_bin="$build/bin/murvelbox-server"

work=$(mktemp -d)
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
app="$work/app"
mkdir -p "$app/DRAFTS" "$work/docs"
token=bench-token-0123456789
cat > "$app/murvelbox_config.json" <<JSON
{"server": {"port": $port, "bind": "127.0.0.1", "auth_token": "$token"}}
JSON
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

"$server_bin" --app-dir "$app" --no-mdns > "$work/server.log" 2>&1 &
pid=$!
for _ in $(seq 1 200); do curl -sf "http://127.0.0.1:$port/api/ping" >/dev/null && break; sleep 0.1; done
# The first listing reads every file; the companion's figures are about the companion.
curl -sf -o /dev/null -H "Authorization: Bearer $token" "http://127.0.0.1:$port/api/drafts"
echo "server: murvelbox-server (pid $pid) on 127.0.0.1:$port with $drafts drafts of about 2 KiB"

export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
"$build/bin/app_drafts_bench" "http://127.0.0.1:$port" "$token" "$work/docs" "$drafts" cold
"$build/bin/app_drafts_bench" "http://127.0.0.1:$port" "$token" "$work/docs" "$drafts" warm
