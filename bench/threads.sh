#!/usr/bin/env bash
# Images per second on one and two threads (512 x 512 RGBA, decoded and encoded at level 6), ours
# beside libpng. With a revision (e.g. main) the same benchmark is also built against that
# revision's library and the two run in turn, so a busy machine hits both alike.
#   bash bench/threads.sh [revision] [rounds] [images per thread]
set -euo pipefail
cd "$(dirname "$0")/.."
revision="${1:-}"
rounds="${2:-3}"
images="${3:-60}"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

build() {  # source folder, build folder
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DPNGBLACK_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
  cmake --build "$2" -j"$(nproc)" --target threads_bench >/dev/null
}

build . build-threads
if [ -n "$revision" ]; then
  # That revision's library with this benchmark.
  rm -rf build-threads-base
  mkdir -p build-threads-base/src
  git archive "$revision" | tar -x -C build-threads-base/src
  cp -r bench/. build-threads-base/src/bench/
  build build-threads-base/src build-threads-base/build
fi

for ((i = 1; i <= rounds; i++)); do
  if [ -n "$revision" ]; then
    echo "== $revision"
    build-threads-base/build/bench/threads_bench "$images"
  fi
  echo "== this tree"
  build-threads/bench/threads_bench "$images"
done
