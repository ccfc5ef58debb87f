#!/usr/bin/env bash
# Builds the reader in Release and prints how its costs grow on hostile inputs: 10^5 vs 10^6 small
# chunks, a zTXt text of 16 vs 64 MB, and a 65535 x 65535 header with almost no data (time, error
# and peak memory). A benchmark, not a test: it reports figures and judges nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPNGBLACK_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target linearity_bench >/dev/null
# glibc's adaptive mmap threshold lets blocks below 32 MB reuse warm heap pages, which flatters the
# smaller texts; a fixed threshold makes every size pay for fresh pages alike.
MALLOC_MMAP_THRESHOLD_=131072 "$build/bench/linearity_bench"
