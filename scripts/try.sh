#!/usr/bin/env bash
# Builds pngblack in Release and runs it on the sample image: examples/sample.png -> build/sample-black.png.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target pngblack -j"$(nproc)"
./build/tool/pngblack 'examples/sample.png|5|9|build/sample-black.png|' </dev/null
echo "wrote build/sample-black.png"
