#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan, UBSan, libFuzzer) and runs them side by side for SECONDS,
# each over a copy of the corpus, seeded from fuzz/corpus/, the sample image and the PngSuite beside the project.
#   scripts/fuzz.sh SECONDS [--merge]
# --merge minimises the corpus together with what the run found back into fuzz/corpus/.
# A crash, leak, timeout or broken check stops with status 1 and keeps the input in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:?usage: scripts/fuzz.sh SECONDS [--merge]}"
merge="${2:-}"
build=build-fuzz
jobs="$(nproc)"

targets=(ReadFuzzer RoundTripFuzzer DrawFuzzer ReduceFuzzer)

CC=clang CXX=clang++ cmake -S . -B "$build" -DPNG_FUZZ=ON -DPNGBLACK_BUILD_TESTS=OFF -DPNGBLACK_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 >/dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]}" >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
findings="$build/findings"
mkdir -p "$findings"

seeds=("$work/fixtures")
mkdir -p "$work/fixtures"
cp examples/*.png "$work/fixtures"/
if [ -d ../shared/pngsuite ]; then seeds+=(../shared/pngsuite); fi

# One corpus serves every target: all of them take a PNG datastream (the round trip reads its
# settings from the last two bytes, which the reader never looks at after IEND).
corpus=fuzz/corpus
inputs=()
if [ -d "$corpus" ]; then inputs+=("$corpus"); fi

# The targets run side by side, so that the run takes SECONDS whatever their number.
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$work/$target"
  # New inputs go to the first folder, a fresh one; the others are only read.
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -dict=fuzz/png.dict -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" "$work/$target" "${inputs[@]}" "${seeds[@]}" >"$work/$target.log" 2>&1 &
  pids+=("$!")
done

status=0
for i in "${!targets[@]}"; do
  target="${targets[$i]}"
  log="$work/$target.log"
  if wait "${pids[$i]}"; then
    grep -E '^#[0-9]+[[:space:]]+DONE|stat::(number_of_executed_units|peak_rss_mb)' "$log" | sed "s/^/$target: /"
  else
    status=1
    echo "$target: FINDING (input kept in $findings/)" >&2
    tail -n 60 "$log" >&2
  fi
done

if [ "$merge" = "--merge" ] && [ "$status" -eq 0 ]; then
  # Each target keeps what the earlier ones chose and adds the inputs that reach new code. Edges
  # only, not hit counts: that keeps the corpus at tens of KB, and a run regrows the rest in seconds.
  mkdir -p "$work/merged"
  for target in "${targets[@]}"; do
    "$build/fuzz/$target" -merge=1 -use_counters=0 -timeout=10 "$work/merged" "${inputs[@]}" "$work/$target" \
      >"$work/$target.merge.log" 2>&1
  done
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp "$work/merged"/* "$corpus"/
  echo "corpus now $(ls "$corpus" | wc -l) files, $(du -sb "$corpus" | cut -f1) bytes"
fi
exit "$status"
