#!/usr/bin/env bash
# Sync figures: a change reaching every server of a 4-server ring and star (median and worst
# rounds of cycles), 10,000 drafts to a fresh peer, an idle cycle with a 100,000-entry ledger,
# the start of a server with 10,000 drafts.
# Real servers on 127.0.0.1 only.
# Usage: bench/sync/run_sync_bench.sh [build-dir] [--quick] [--only ring|star|fresh|idle|startup]
set -euo pipefail
build=${1:-build}
shift || true
cmake --build "$build" -j2 --target sync_bench
"$build/bin/sync_bench" "$@" 2>/dev/null | grep -v '^\[\|^  \|^$\|Murvelbox\|Web App\|Auth token\|Pairing:' || true
