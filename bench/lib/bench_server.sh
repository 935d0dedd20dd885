# Sourced by the bench scripts that measure against murvelbox-server of the build on 127.0.0.1, in
# a temporary app folder. Set `build` first. Gives $server_bin, $work (removed at exit) and:
#   bench_app_folder TOKEN   writes the app folder's configuration on a free port ($app, $port)
#   bench_start_server       starts the server and waits for /api/ping ($server_pid, stopped at exit)
server_bin="$build/bin/murvelbox-server"
[ -x "$server_bin" ] || { echo "build first: $server_bin missing" >&2; exit 1; }
work=$(mktemp -d)
server_pid=""
bench_cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap bench_cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

bench_app_folder() {
  app="$work/app"
  mkdir -p "$app/DRAFTS"
  port=$(free_port)
  printf '{"server": {"port": %d, "bind": "127.0.0.1", "auth_token": "%s"}}\n' "$port" "$1" > "$app/murvelbox_config.json"
}

bench_start_server() {
  "$server_bin" --app-dir "$app" --no-mdns > "$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 200); do curl -sf "http://127.0.0.1:$port/api/ping" >/dev/null && return 0; sleep 0.1; done
  echo "the server did not start:" >&2
  cat "$work/server.log" >&2
  exit 1
}
