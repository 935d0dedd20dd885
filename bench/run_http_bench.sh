#!/usr/bin/env bash
# Requests per second of the server (one event loop) for GET /api/ping and GET /api/stats with
# 1,000 drafts, against nginx serving a static JSON of the same size, all on 127.0.0.1.
# Usage: bench/run_http_bench.sh [build-dir] [seconds]
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
server_bin="$build/bin/murvelbox-server"
[ -x "$server_bin" ] || { echo "build first: $server_bin missing" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing (scripts/install-deps.sh)" >&2; exit 1; }
command -v nginx >/dev/null || { echo "nginx is missing (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The server, with 1,000 drafts.
app="$work/app"; mkdir -p "$app/DRAFTS"
port=$(free_port)
cat > "$app/murvelbox_config.json" <<JSON
{"server": {"port": $port, "bind": "127.0.0.1", "auth_token": "bench-token-0123456789"}}
JSON
for i in $(seq 1 1000); do
  printf '# Idea %d\n**Date:** 2026-01-05\n**Status:** Draft\n**Tags:** a, b\n\n## The Pitch\nSomething %d.\n\n## Scorecard\n*   **Ease to Create:** %d\n*   **Utility:** [0-10]\n' \
    "$i" "$i" $((i % 10)) > "$app/DRAFTS/IDEA_$i.md"
done
"$server_bin" --app-dir "$app" --no-mdns > "$work/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do curl -sf "http://127.0.0.1:$port/api/ping" >/dev/null && break; sleep 0.1; done

# nginx with static files of the same sizes as the two replies.
ngx_port=$(free_port)
mkdir -p "$work/nginx/www" "$work/nginx/logs"
curl -sf "http://127.0.0.1:$port/api/ping" > "$work/nginx/www/ping.json"
curl -sf -H "Authorization: Bearer bench-token-0123456789" "http://127.0.0.1:$port/api/stats" > "$work/nginx/www/stats.json"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
error_log $work/nginx/logs/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp; proxy_temp_path $work/nginx/tmp; fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp; scgi_temp_path $work/nginx/tmp;
  server { listen 127.0.0.1:$ngx_port; root $work/nginx/www; default_type application/json; }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
for _ in $(seq 1 50); do curl -sf "http://127.0.0.1:$ngx_port/ping.json" >/dev/null && break; sleep 0.1; done

rps() { wrk -t1 -c32 --timeout 10s -d"${seconds}s" "$@" | awk '/Requests\/sec/ {print $2}'; }

auth=(-H "Authorization: Bearer bench-token-0123456789")
ping_ours=$(rps "http://127.0.0.1:$port/api/ping")
ping_ngx=$(rps "http://127.0.0.1:$ngx_port/ping.json")
stats_ours=$(rps "${auth[@]}" "http://127.0.0.1:$port/api/stats")
stats_ngx=$(rps "http://127.0.0.1:$ngx_port/stats.json")

printf '%-22s %12s %12s %8s\n' "route" "murvelbox" "nginx" "ratio"
printf '%-22s %12.0f %12.0f %8.2f\n' "GET /api/ping" "$ping_ours" "$ping_ngx" "$(awk -v a="$ping_ours" -v b="$ping_ngx" "BEGIN{print a/b}")"
printf '%-22s %12.0f %12.0f %8.2f\n' "GET /api/stats (1000)" "$stats_ours" "$stats_ngx" "$(awk -v a="$stats_ours" -v b="$stats_ngx" "BEGIN{print a/b}")"

# Kept-alive connections answer as fast as new ones (no wait for a delayed acknowledgement).
echo
python3 "$(dirname "$0")/http/keep_alive_latency.py" "$port" bench-token-0123456789 \
  /api/stats "/api/drafts?limit=20" "/api/search?q=idea&limit=20"
