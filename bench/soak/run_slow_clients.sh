#!/usr/bin/env bash
# Slow and abusive clients with the server's real time-outs: N connections sending headers one
# byte per second, connections that ask for a large file and never read, event-stream clients that
# vanish without closing, while a probe pings every 100 ms. Passes when every probe is answered
# and the file descriptor count returns to where it started; prints the probe latencies.
# Usage: bench/soak/run_slow_clients.sh [build-dir] [seconds (60)] [slow connections (500)]
# CI form: make soak SOAK_SECONDS=15 SOAK_STREAMS=50 SOAK_SLOW_CLIENTS=100
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
seconds=${2:-60}
slow=${3:-500}
# shellcheck source=soak_common.sh
source "$here/soak_common.sh"

start_server 50
warm_up
fd_start=$(fd_count); rss_start=$(rss_kb)
clients_ok=0
python3 "$here/soak_clients.py" "$port" "$token" "$seconds" "slow=$slow" nonread=20 vanish=10 probe=1 || clients_ok=$?
# Abandoned connections end by the server's time-outs (30 s for headers, 75 s idle at most).
fd_end=$(settle_fds "$fd_start")
for _ in $(seq 1 90); do [ "$fd_end" -le "$fd_start" ] && break; sleep 1; fd_end=$(fd_count); done
rss_end=$(rss_kb)

echo "RSS start ${rss_start} kB, end ${rss_end} kB"
echo "open fds start ${fd_start}, end ${fd_end}"
status=0
[ "$clients_ok" -eq 0 ] || { echo "FAIL: the probe saw failures"; status=1; }
[ "$fd_end" -le "$fd_start" ] || { echo "FAIL: file descriptors grew from $fd_start to $fd_end"; status=1; }
kill -0 "$server_pid" 2>/dev/null || { echo "FAIL: the server died"; status=1; }
exit $status
