#!/usr/bin/env bash
# The drafts listing and the statistics with 10,000 drafts of about 2 KiB, all on 127.0.0.1:
# time to first byte and in all for GET /api/drafts (plain and gzip), GET /api/drafts without
# "content", GET /api/stats (medians of many requests), and how soon an outside edit of one draft
# shows in the listing. Goals: listing under 50 ms, gzip listing under 100 ms, stats under 5 ms,
# an outside edit seen within 1 s.
# Usage: bench/library/run_listing_bench.sh [build-dir] [drafts] [requests]
set -euo pipefail
build=${1:-build}
drafts=${2:-10000}
requests=${3:-30}
source "$(dirname "$0")/../lib/bench_server.sh"
token=bench-token-0123456789
bench_app_folder "$token"
python3 - "$app/DRAFTS" "$drafts" <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
words = "idea market build users growth simple fast tool habit focus notes voice capture share".split()
for i in range(count):
    body = " ".join(words[(i + k) % len(words)] for k in range(260))
    text = (f"# Idea {i}\n**Date:** 2026-01-05\n**Status:** Draft\n**Tags:** a, b\n\n## The Pitch\n{body}\n\n"
            f"## Scorecard\n*   **Ease to Create:** {i % 10}\n*   **Utility:** [0-10]\n")
    with open(os.path.join(folder, f"IDEA_{i:05d}.md"), "w") as f:
        f.write(text)
PY
echo "drafts: $drafts, $(du -sh "$app/DRAFTS" | cut -f1) on disk"

bench_start_server

auth=(-H "Authorization: Bearer $token")
url="http://127.0.0.1:$port"
timing() { curl -s -o /dev/null "${auth[@]}" -w '%{time_starttransfer} %{time_total} %{size_download}\n' "$@"; }

# Median first-byte and total milliseconds, and the reply size, over $requests requests.
measure() {
  local label=$1; shift
  timing "$@" >/dev/null # the first request builds what the others reuse
  for _ in $(seq 1 "$requests"); do timing "$@"; done | python3 -c '
import statistics, sys
rows = [line.split() for line in sys.stdin]
first = statistics.median(float(r[0]) for r in rows) * 1000
total = statistics.median(float(r[1]) for r in rows) * 1000
print(f"%-28s first byte %7.1f ms   total %7.1f ms   %9d bytes" % (sys.argv[1], first, total, int(rows[0][2])))
' "$label"
}

measure "GET /api/ping (the floor)" "$url/api/ping"
measure "GET /api/drafts" "$url/api/drafts"
measure "GET /api/drafts (gzip)" -H "Accept-Encoding: gzip" "$url/api/drafts"
measure "GET /api/drafts no content" "$url/api/drafts?fields=filename,title,status,tags,date"
measure "GET /api/stats" "$url/api/stats"

# An outside edit: the new title is looked for until it shows; then the cost of the first full
# listing after a change (walk, rebuild).
python3 - "$app/DRAFTS/IDEA_04242.md" "$url" "$token" <<'PY'
import json, sys, time, urllib.request
path, url, token = sys.argv[1], sys.argv[2], sys.argv[3]
def get(target):
    request = urllib.request.Request(url + target, headers={"Authorization": "Bearer " + token})
    with urllib.request.urlopen(request) as reply:
        return reply.read()
text = open(path).read()
started = time.monotonic()
with open(path, "w") as f:  # in place, as an editor may write
    f.write(text.replace("# Idea 4242", "# Edited outside", 1))
while b'"Edited outside"' not in get("/api/drafts?fields=filename,title"):
    if time.monotonic() - started > 10:
        sys.exit("the outside edit did not show within 10 s")
seen = (time.monotonic() - started) * 1000
with open(path, "a") as f:
    f.write("\nmore\n")
started = time.monotonic()
get("/api/drafts")
rebuilt = (time.monotonic() - started) * 1000
print("%-28s %7.1f ms" % ("outside edit seen after", seen))
print("%-28s %7.1f ms" % ("first listing after a change", rebuilt))
PY
