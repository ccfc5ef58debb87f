#!/usr/bin/env bash
# Files per second over a collection, in one run: `pngblack -r -j2 FOLDER` (one process) beside
# `find | xargs -0 -P2` over the one-argument form (one process per file), both with the defaults of
# the first: Paeth, level 9, exact. Each works on its own copy of the collection made by batch_corpus
# (5,000 small icons and sprites, 3 images of 2048 x 2048 unless told otherwise), and the two copies
# must come out byte for byte the same. Peak memory is the largest resident set of one process
# (/usr/bin/time, Debian package time).
#   bash bench/batch.sh [small count] [large count] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
small="${1:-5000}"
large="${2:-3}"
rounds="${3:-1}"
build=build-batch
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
if [ ! -x /usr/bin/time ]; then
  echo "/usr/bin/time is missing: run scripts/setup.sh (Debian package time)" >&2
  exit 1
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPNGBLACK_BUILD_TESTS=OFF -DPNGBLACK_BUILD_BENCH=ON \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target pngblack batch_corpus >/dev/null
tool="$PWD/$build/tool/pngblack"

# The collection is made once per size and kept; a half-written one is never taken for whole.
corpus="$build/corpus-$small-$large"
if [ ! -d "$corpus" ]; then
  rm -rf "$corpus.part"
  "$build/bench/batch_corpus" "$corpus.part" "$small" "$large"
  mv "$corpus.part" "$corpus"
fi

# Runs the command with its output thrown away and prints one line: files per second and peak memory.
measure() {  # label, file count, command...
  local label="$1" files="$2"
  shift 2
  if ! /usr/bin/time -f '%e %M' -o "$build/time.txt" "$@" >/dev/null 2>"$build/run.err"; then
    echo "$label failed:" >&2
    cat "$build/run.err" >&2
    exit 1
  fi
  local seconds kib
  read -r seconds kib <"$build/time.txt"
  awk -v label="$label" -v files="$files" -v seconds="$seconds" -v kib="$kib" 'BEGIN {
    printf "  %-34s %8.2f s %9.2f files/s   peak %7.1f MiB\n", label, seconds, files / (seconds > 0 ? seconds : 0.01), kib / 1024
  }'
}

for ((round = 1; round <= rounds; round++)); do
  for part in small large; do
    files=$(find "$corpus/$part" -name '*.png' | wc -l)
    echo "== $part images: $files files, $(du -sh "$corpus/$part" | cut -f1) (round $round)"
    rm -rf "$build/copy-batch" "$build/copy-xargs"
    cp -r "$corpus/$part" "$build/copy-batch"
    cp -r "$corpus/$part" "$build/copy-xargs"
    measure "pngblack -r -j2" "$files" "$tool" -r -j2 "$build/copy-batch"
    measure "xargs -P2, one-argument form" "$files" \
      bash -c 'find "$1" -name "*.png" -print0 | xargs -0 -P2 -I{} "$2" "{}|5|9|{}|exact|"' _ "$build/copy-xargs" "$tool"
    if diff -rq "$build/copy-batch" "$build/copy-xargs" >/dev/null; then
      echo "  same bytes from both"
    else
      echo "  the two copies differ: $(diff -rq "$build/copy-batch" "$build/copy-xargs" | wc -l) files" >&2
      exit 1
    fi
  done
done
rm -rf "$build/copy-batch" "$build/copy-xargs"
