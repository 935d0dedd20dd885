# Shared by the soak scripts: a server on 127.0.0.1 in a temporary app folder, and its RSS and
# open file descriptors from /proc. Source it after setting `build`.
server_bin="$build/bin/murvelbox-server"
[ -x "$server_bin" ] || { echo "build first: $server_bin missing" >&2; exit 1; }
token="soak-token-0123456789abcdefghijklmnopqrstu"
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
ulimit -n 8192 2>/dev/null || true

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# start_server DRAFTS: drafts and a 16 MiB media file, then waits for /api/ping.
start_server() {
  local drafts=$1
  app="$work/app"; mkdir -p "$app/DRAFTS" "$app/MEDIA/SOAK/original"
  port=$(free_port)
  printf '{"server": {"port": %d, "bind": "127.0.0.1", "auth_token": "%s"}}\n' "$port" "$token" > "$app/murvelbox_config.json"
  for i in $(seq 1 "$drafts"); do
    printf '# Idea %d\n**Date:** 2026-01-05\n**Status:** Draft\n**Tags:** a, b\n\n## The Pitch\nSomething %d.\n' "$i" "$i" > "$app/DRAFTS/IDEA_$i.md"
  done
  head -c $((16 * 1024 * 1024)) /dev/urandom > "$app/MEDIA/SOAK/original/clip.bin"
  "$server_bin" --app-dir "$app" --no-mdns > "$work/server.log" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  for _ in $(seq 1 100); do curl -sf "http://127.0.0.1:$port/api/ping" >/dev/null && return 0; sleep 0.1; done
  echo "server did not start:" >&2; cat "$work/server.log" >&2; exit 1
}

# One request of each kind before the baseline: first uses open long-lived files (the MIME
# database, the databases' WAL files) that are not per-request.
warm_up() {
  local auth=(-H "Authorization: Bearer $token") base="http://127.0.0.1:$port"
  curl -sf "${auth[@]}" "$base/api/drafts" >/dev/null
  curl -sf "${auth[@]}" "$base/api/stats" >/dev/null
  curl -sf "${auth[@]}" -H "Range: bytes=0-99" "$base/media/SOAK/original/clip.bin" >/dev/null
  curl -sf "${auth[@]}" -H "Content-Type: application/json" -d '{"filename":"SOAK_SAVE.md","content":"# Soak"}' \
    "$base/api/drafts/save" >/dev/null
}

rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$server_pid/status"; }
fd_count() { ls "/proc/$server_pid/fd" | wc -l; }

# settle: waits until the fd count is back at $1 (or 10 s passed) and prints it.
settle_fds() {
  local want=$1 now
  for _ in $(seq 1 100); do now=$(fd_count); [ "$now" -le "$want" ] && break; sleep 0.1; done
  fd_count
}
