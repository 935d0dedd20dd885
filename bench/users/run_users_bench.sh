#!/usr/bin/env bash
# Login throughput and the latency of GET /api/comments and /api/activity over 10,000 rows, all on
# 127.0.0.1. Builds its own release tree of the common, http and users layers.
# Usage: bench/users/run_users_bench.sh [build-dir] [users_bench options, e.g. --rows 10000]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build-users-bench}
shift || true
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target users_bench
exec "$build/users_bench" "$@"
