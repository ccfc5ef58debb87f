#!/usr/bin/env bash
# Builds and runs every test: once in Release, once under AddressSanitizer and UndefinedBehaviorSanitizer;
# in between, each fuzz target runs for a minute when clang is there. Last, the concurrency test
# under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each step says when it starts, so that a slow run shows where its time went.
step() { echo "== $1 (at ${SECONDS} s)"; }

step "set-up"
bash scripts/setup.sh --with-fuzz
jobs="$(nproc)"

step "Release build and tests"

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

if command -v clang++ >/dev/null; then
  step "fuzzing"
  bash scripts/fuzz.sh 60
fi

step "sanitizer build and tests"
# Line tables are all a sanitizer report needs to name file and line; full debug information only
# slows the build. -O1, as the sanitizers' documentation advises, here and in the ThreadSanitizer
# build below: it builds faster than -O2 and runs the tests no slower, and at -O2 GCC's inlining under
# ThreadSanitizer reports false uninitialised values in the library's std::optional members.
sanitizer_flags="-O1 -g1 -DNDEBUG"
# The suite starts its program once per test and the tool thousands of times; linked as position-
# dependent programs they skip, at every start, the relocations that the sanitizers' metadata brings
# (700,000 in the suite's program, 180,000 in the tool): the suite runs in 54 s instead of 63 s on
# two cores.
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPNGBLACK_SANITIZE=ON -DPNGBLACK_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$sanitizer_flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$sanitizer_flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-no-pie >/dev/null
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

step "ThreadSanitizer build and concurrency test"
# ThreadSanitizer cannot join the sanitizers above: a third build, of the concurrency test alone.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPNGBLACK_SANITIZE=thread -DPNGBLACK_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$sanitizer_flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$sanitizer_flags" >/dev/null
cmake --build build-tsan -j"$jobs" --target concurrency_tests
export TSAN_OPTIONS=halt_on_error=1
if ! build-tsan/tests/concurrency_tests 2>build-tsan/tsan.log; then
  # A kernel with more address randomisation than this TSan knows refuses to start it; without
  # randomisation it runs.
  if grep -q "unexpected memory mapping" build-tsan/tsan.log; then
    setarch "$(uname -m)" -R build-tsan/tests/concurrency_tests
  else
    cat build-tsan/tsan.log >&2
    exit 1
  fi
fi
step "done"
