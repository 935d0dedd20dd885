#!/usr/bin/env bash
# The desktop program's start and memory, next to the headless server:
# - time from process start to the first frame of the mode selection page (offscreen, software
#   rendering; goal under 400 ms), median of RUNS starts;
# - resident memory while idle in server mode, murvelbox vs murvelbox-server (goal: the window
#   adds under 60 MiB).
# Both servers listen on 127.0.0.1 only, without the local-network advertisement.
# Usage: bench/app/run_app_bench.sh [build-dir] [runs]
set -euo pipefail
build=${1:-build}
runs=${2:-5}
bin="$build/bin"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

times=()
for i in $(seq "$runs"); do
  start=$(now_ms)
  "$bin/murvelbox" --app-dir "$work/frame" --quit-after-first-frame 2>/dev/null
  times+=($(( $(now_ms) - start )))
done
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
echo "murvelbox first frame of the mode selection page: median ${median} ms over ${runs} starts (${times[*]}) - goal < 400 ms"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'; }

# Writes a configuration on 127.0.0.1 with a free port and prints the port.
prepare() {
  local dir=$1 port
  port=$(free_port)
  mkdir -p "$dir"
  printf '{"server": {"port": %s, "bind": "127.0.0.1"}}\n' "$port" > "$dir/murvelbox_config.json"
  echo "$port"
}

rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }

# Starts a program, waits until its server answers, lets it settle, prints its RSS in KiB.
idle_rss() {
  local port=$1; shift
  "$@" >/dev/null 2>&1 &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 200); do
    if curl -s -o /dev/null "http://127.0.0.1:$port/api/ping"; then break; fi
    sleep 0.1
  done
  sleep 3
  rss_kib "$pid"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

server_port=$(prepare "$work/headless")
desktop_port=$(prepare "$work/desktop")
server_rss=$(idle_rss "$server_port" "$bin/murvelbox-server" --app-dir "$work/headless" --no-mdns)
desktop_rss=$(idle_rss "$desktop_port" "$bin/murvelbox" --app-dir "$work/desktop" --no-mdns --mode server)
echo "idle resident memory: murvelbox-server $(( server_rss / 1024 )) MiB, murvelbox in server mode $(( desktop_rss / 1024 )) MiB, window adds $(( (desktop_rss - server_rss) / 1024 )) MiB - goal < 60 MiB"
