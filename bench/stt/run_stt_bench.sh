#!/usr/bin/env bash
# PCM conversion rate and peak memory for a 10-minute recording (see pcm_conversion_bench.cpp).
# Usage: bench/stt/run_stt_bench.sh [build-dir] [seconds of audio]
set -euo pipefail
build=${1:-build}
shift || true
here=$(cd "$(dirname "$0")" && pwd)
# Not part of the normal build: built here in its own folder beside the build tree.
bench_build="$build/bench-stt"
cmake -S "$here" -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$bench_build" -j2 --target pcm_conversion_bench
"$bench_build/pcm_conversion_bench" "$@"
