#!/usr/bin/env bash
# Companion engine figures: durable box appends per second, opening and compacting a box of 10,000
# keys, and replaying 1,000 queued captures against the real headless server on 127.0.0.1.
# Usage: bench/client/run_client_bench.sh [build-dir]   (the build dir holds bin/murvelbox-server)
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
server_bin="$build/bin/murvelbox-server"
[ -x "$server_bin" ] || { echo "build first: $server_bin missing" >&2; exit 1; }
# Not part of the normal build: built here in its own folder beside the build tree.
bench_build="$build/bench-client"
cmake -S "$here" -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$bench_build" -j2 --target client_bench

token="client-bench-token-0123456789abcdefghijklmn"
work=$(mktemp -d)
server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/app"
printf '{"server": {"port": %d, "bind": "127.0.0.1", "auth_token": "%s"}}\n' "$port" "$token" > "$work/app/murvelbox_config.json"
"$server_bin" --app-dir "$work/app" --no-mdns > "$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do curl -sf "http://127.0.0.1:$port/api/ping" >/dev/null && break; sleep 0.1; done
"$bench_build/client_bench" --server "http://127.0.0.1:$port" --token "$token"
