#!/usr/bin/env bash
# Media serving, upload and drafts listing figures of the server, with nginx on loopback as the
# yardstick, in one run:
#  1. a 1 GiB media file served whole and as random 1 MiB ranges: throughput, ratio to nginx;
#  2. a 500 MiB multipart upload: throughput (nginx: the same bytes as a WebDAV PUT) and the
#     server's peak resident memory growth during it;
#  3. GET /api/drafts over 10,000 drafts of about 2 KiB (a third with a media folder): median
#     latency of the first request after start (cold) and of later ones (warm).
# Usage: bench/media/run_media_bench.sh [build-dir] [seconds]
# MEDIA_BENCH_SERVING_ONLY=1 runs part 1 alone (what changes to file replies need).
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
server_bin="$build/bin/murvelbox-server"
[ -x "$server_bin" ] || { echo "build first: $server_bin missing" >&2; exit 1; }
for tool in wrk nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
server_pid=""
ngx_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$ngx_pid" ] && kill "$ngx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
token=bench-token-0123456789
auth=(-H "Authorization: Bearer $token")
app="$work/app"
port=$(free_port)
mkdir -p "$app/MEDIA/BENCH/original"
cat > "$app/murvelbox_config.json" <<JSON
{"server": {"port": $port, "bind": "127.0.0.1", "auth_token": "$token"}}
JSON

start_server() {
  "$server_bin" --app-dir "$app" --no-mdns > "$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 300); do curl -sf "http://127.0.0.1:$port/api/ping" >/dev/null && return; sleep 0.1; done
  echo "server did not start" >&2; cat "$work/server.log" >&2; exit 1
}
stop_server() { kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""; }
status_kb() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }

# nginx: the same media file, and a WebDAV folder taking PUT uploads.
ngx_port=$(free_port)
ngx="$work/nginx"
mkdir -p "$ngx/www/media/BENCH/original" "$ngx/www/upload" "$ngx/logs" "$ngx/tmp"
# nginx's workers drop root: they must be able to read the files and write the uploads.
chmod 755 "$work"
chmod 777 "$ngx/www/upload" "$ngx/tmp"
cat > "$ngx/nginx.conf" <<CONF
worker_processes 1;
error_log $ngx/logs/error.log;
pid $ngx/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $ngx/tmp; proxy_temp_path $ngx/tmp; fastcgi_temp_path $ngx/tmp;
  uwsgi_temp_path $ngx/tmp; scgi_temp_path $ngx/tmp;
  server {
    listen 127.0.0.1:$ngx_port;
    root $ngx/www;
    default_type application/octet-stream;
    location /upload/ { dav_methods PUT; client_max_body_size 600m; }
  }
}
CONF

echo "== preparing 1 GiB media file"
media_file="$app/MEDIA/BENCH/original/big.mp4"
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$media_file"
ln "$media_file" "$ngx/www/media/BENCH/original/big.mp4" 2>/dev/null || cp "$media_file" "$ngx/www/media/BENCH/original/big.mp4"

start_server
nginx -p "$ngx" -c "$ngx/nginx.conf" -g 'daemon off;' &
ngx_pid=$!
for _ in $(seq 1 50); do curl -sf -o /dev/null -r 0-0 "http://127.0.0.1:$ngx_port/media/BENCH/original/big.mp4" && break; sleep 0.1; done

ours_url="http://127.0.0.1:$port/media/BENCH/original/big.mp4"
ngx_url="http://127.0.0.1:$ngx_port/media/BENCH/original/big.mp4"

# Whole file: best of three downloads, in MiB/s.
whole() {
  local best=0 speed
  for _ in 1 2 3; do
    speed=$(curl -sf -o /dev/null -w '%{speed_download}' "$@")
    best=$(awk -v a="$best" -v b="$speed" 'BEGIN{print (b > a) ? b : a}')
  done
  awk -v s="$best" 'BEGIN{printf "%.0f", s / 1048576}'
}
# Random 1 MiB ranges with wrk, in MiB/s.
ranged() {
  BENCH_FILE_SIZE=$((1024 * 1024 * 1024)) BENCH_TOKEN="${2:-}" \
    wrk -t1 -c8 -d"${seconds}s" -s "$here/random_range.lua" "$1" |
    awk '/Transfer\/sec/ {v=$2; u=substr(v, length(v)-1); n=substr(v, 1, length(v)-2);
         if (u == "GB") n *= 1024; else if (u == "KB") n /= 1024; printf "%.0f", n}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", (b > 0) ? a / b : 0}'; }

echo "== 1. media serving"
whole_ours=$(whole "${auth[@]}" "$ours_url")
whole_ngx=$(whole "$ngx_url")
range_ours=$(ranged "$ours_url" "$token")
range_ngx=$(ranged "$ngx_url")
printf '%-28s %12s %12s %8s\n' "" "murvelbox" "nginx" "ratio"
printf '%-28s %10s/s %10s/s %8s\n' "1 GiB whole (MiB)" "$whole_ours" "$whole_ngx" "$(ratio "$whole_ours" "$whole_ngx")"
printf '%-28s %10s/s %10s/s %8s\n' "1 MiB random ranges (MiB)" "$range_ours" "$range_ngx" "$(ratio "$range_ours" "$range_ngx")"
rm -f "$ngx/www/media/BENCH/original/big.mp4"
[ "${MEDIA_BENCH_SERVING_ONLY:-0}" = 1 ] && exit 0

echo "== 2. 500 MiB upload"
upload_file="$work/upload.bin"
head -c $((500 * 1024 * 1024 - 4096)) /dev/urandom > "$upload_file"
base_kb=$(status_kb "$server_pid" VmRSS)
echo 5 > "/proc/$server_pid/clear_refs" 2>/dev/null || echo "   (cannot reset the peak counter: growth is measured from the process start's peak)"
up_ours=$(curl -sf -o "$work/upload_reply.json" -w '%{speed_upload}' "${auth[@]}" \
  -F "idea=UPLOAD" -F "file=@$upload_file;filename=upload.bin" "http://127.0.0.1:$port/api/media/upload")
peak_kb=$(status_kb "$server_pid" VmHWM)
grep -q '"status":"uploaded"' "$work/upload_reply.json" || { echo "upload failed: $(cat "$work/upload_reply.json")" >&2; exit 1; }
up_ngx=$(curl -sf -o /dev/null -w '%{speed_upload}' -T "$upload_file" "http://127.0.0.1:$ngx_port/upload/upload.bin")
mib() { awk -v s="$1" 'BEGIN{printf "%.0f", s / 1048576}'; }
printf '%-28s %10s/s %10s/s %8s\n' "500 MiB upload (MiB)" "$(mib "$up_ours")" "$(mib "$up_ngx")" "$(ratio "$up_ours" "$up_ngx")"
printf '%-28s %9d MiB (goal < 64 MiB; resident before: %d MiB)\n' "peak resident growth" \
  $(((peak_kb - base_kb) / 1024)) $((base_kb / 1024))
rm -f "$upload_file" "$media_file"

echo "== 3. GET /api/drafts, 10,000 drafts"
stop_server
python3 - "$app" <<'PY'
import os, sys
app = sys.argv[1]
drafts = os.path.join(app, "DRAFTS"); os.makedirs(drafts, exist_ok=True)
filler = ("Unfiltered thoughts about the idea, its users and how it might grow. " * 24)[:1500]
for i in range(10000):
    name = "IDEA_%05d" % i
    with open(os.path.join(drafts, name + ".md"), "w") as f:
        f.write("# Idea %d\n**Date:** 2026-01-05\n**Status:** Draft\n**Tags:** a, b, c\n\n## The Pitch\n%s\n\n"
                "## Scorecard\n*   **Ease to Create:** %d\n*   **Profitability:** [0-10]\n"
                "*   **Personal Want:** [User Scored]\n*   **Viral Potential:** [0-10]\n*   **Utility:** [0-10]\n"
                % (i, filler, i % 10))
    if i % 3 == 0:
        media = os.path.join(app, "MEDIA", name, "original"); os.makedirs(media, exist_ok=True)
        open(os.path.join(media, "clip.mp4"), "wb").write(b"x" * 64)
PY
# Let the files settle: the listing trusts only files older than a couple of seconds.
sleep 3
latency() { curl -sf -o /dev/null -w '%{time_total}\n' "${auth[@]}" "http://127.0.0.1:$port/api/drafts"; }
median() { sort -n | awk '{a[NR]=$1} END {m = (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2; printf "%.1f", m * 1000}'; }
cold=()
warm=()
for _ in 1 2 3; do
  start_server
  cold+=("$(latency)")
  for _ in $(seq 1 15); do warm+=("$(latency)"); done
  stop_server
done
bytes=$(du -sh "$app/DRAFTS" | cut -f1)
printf '%-28s %10s ms (median of %d first requests after start)\n' "cold" "$(printf '%s\n' "${cold[@]}" | median)" "${#cold[@]}"
printf '%-28s %10s ms (median of %d)\n' "warm" "$(printf '%s\n' "${warm[@]}" | median)" "${#warm[@]}"
echo "   drafts folder: $bytes"
