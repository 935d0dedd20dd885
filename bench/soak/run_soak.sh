#!/usr/bin/env bash
# Soak: wrk at full rate on a mix of GET /api/drafts, GET /api/stats, GET /media byte ranges and
# POST /api/drafts/save, with N event-stream clients connected the whole time. Passes with zero
# errors and the file descriptor count back where it started; prints RSS at start, peak and end.
# Usage: bench/soak/run_soak.sh [build-dir] [seconds (60)] [event clients (200)]
# CI form: make soak SOAK_SECONDS=15 SOAK_STREAMS=50 SOAK_SLOW_CLIENTS=100
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
seconds=${2:-60}
streams=${3:-200}
command -v wrk >/dev/null || { echo "wrk is missing (scripts/install-deps.sh)" >&2; exit 1; }
# shellcheck source=soak_common.sh
source "$here/soak_common.sh"

start_server 200
warm_up
fd_start=$(fd_count); rss_start=$(rss_kb)

python3 "$here/soak_clients.py" "$port" "$token" $((seconds + 4)) "events=$streams" > "$work/events.log" 2>&1 &
events_pid=$!
sleep 2
SOAK_TOKEN=$token wrk -t2 -c64 --timeout 10s -d"${seconds}s" -s "$here/mix.lua" "http://127.0.0.1:$port" | tee "$work/wrk.log"
rss_peak=$(awk '/^VmHWM/ {print $2}' "/proc/$server_pid/status")
events_ok=0; wait "$events_pid" || events_ok=$?
cat "$work/events.log"
fd_end=$(settle_fds "$fd_start"); rss_end=$(rss_kb)

echo "RSS start ${rss_start} kB, peak ${rss_peak} kB, end ${rss_end} kB"
echo "open fds start ${fd_start}, end ${fd_end}"
status=0
grep -q "errors connect 0 read 0 write 0 timeout 0, status>=400 0" "$work/wrk.log" || { echo "FAIL: wrk saw errors"; status=1; }
[ "$events_ok" -eq 0 ] || { echo "FAIL: event-stream clients saw errors"; status=1; }
[ "$fd_end" -le "$fd_start" ] || { echo "FAIL: file descriptors grew from $fd_start to $fd_end"; status=1; }
kill -0 "$server_pid" 2>/dev/null || { echo "FAIL: the server died"; status=1; }
exit $status
