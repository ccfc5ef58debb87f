#!/usr/bin/env bash
# Builds and runs every test: once in Release, once under AddressSanitizer and UndefinedBehaviorSanitizer;
# in between, each fuzz target runs for a minute when clang is there.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --with-fuzz
jobs="$(nproc)"

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

if command -v clang++ >/dev/null; then
  bash scripts/fuzz.sh 60
fi

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPNGBLACK_SANITIZE=ON -DPNGBLACK_BUILD_BENCH=OFF >/dev/null
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
