#!/usr/bin/env bash
# Builds the libFuzzer targets in the given sanitizer tree (configured with clang and MURVEL_FUZZ,
# as `make fuzz` does) and runs each for the given seconds (default 60). New inputs go to
# <tree>/fuzz-corpus/<target>; the seeds in fuzz/corpus stay as they are. A crash leaves its input
# in <tree>/fuzz-artifacts/<target>/ and fails the script.
#   fuzz/run_fuzzers.sh <tree> [seconds] [target...]
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 <sanitizer tree> [seconds] [target...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
seconds=${2:-60}
shift $(( $# < 2 ? $# : 2 ))
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${MURVEL_FUZZ_JOBS:-2}

cmake --build "$build" -j"$jobs" --target fuzz_all

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(http_request multipart draft_text config_loader draft_json)
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen

failed=()
for target in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$target"
  artifacts="$build/fuzz-artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  echo "== fuzz_$target for ${seconds}s"
  if ! "$build/bin/fuzz_$target" -max_total_time="$seconds" -max_len=65536 -timeout=25 \
      -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" "$root/fuzz/corpus/$target"; then
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets failed: ${failed[*]} (inputs in $build/fuzz-artifacts)" >&2
  exit 1
fi
echo "all fuzz targets ran clean"
