#!/usr/bin/env bash
# Job queue overhead: 1,000 trivial jobs through enqueue, the worker and event-stream delivery,
# and the event-stream fan-out latency to 500 clients (p50, p99). Everything on 127.0.0.1.
# Usage: bench/jobs/run_job_queue_bench.sh [build-dir] [job_queue_bench options]
set -euo pipefail
build=${1:-build}
shift || true
here=$(cd "$(dirname "$0")" && pwd)
# Not part of the normal build: built here in its own folder beside the build tree.
bench_build="$build/bench-jobs"
cmake -S "$here" -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$bench_build" -j2 --target job_queue_bench
ulimit -n 4096 2>/dev/null || true
"$bench_build/job_queue_bench" "$@"
