#!/usr/bin/env bash
# Search figures: index build over 10,000 drafts and 1,000 long transcripts, query median and
# 99th percentile (route on 127.0.0.1 and in-process), time from a saved draft to being found.
# Usage: bench/search/run_search_bench.sh [build-dir] [--quick]
set -euo pipefail
build=${1:-build}
shift || true
cmake --build "$build" -j2 --target search_bench
"$build/bin/search_bench" "$@"
