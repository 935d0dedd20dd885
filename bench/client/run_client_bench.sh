#!/usr/bin/env bash
# Companion engine figures: durable box appends per second, opening and compacting a box of 10,000
# keys, and replaying 1,000 queued captures against the real headless server on 127.0.0.1.
# Usage: bench/client/run_client_bench.sh [build-dir]   (the build dir holds bin/murvelbox-server)
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib/bench_server.sh"
# Not part of the normal build: built here in its own folder beside the build tree.
bench_build="$build/bench-client"
cmake -S "$here" -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$bench_build" -j2 --target client_bench

token="client-bench-token-0123456789abcdefghijklmn"
bench_app_folder "$token"
bench_start_server
"$bench_build/client_bench" --server "http://127.0.0.1:$port" --token "$token"
