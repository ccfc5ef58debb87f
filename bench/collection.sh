#!/usr/bin/env bash
# Output bytes and time per file on a real icon collection, pngblack beside the peers, in one run.
# The collection: COUNT of the PNG icons with an alpha channel of a Debian package, oxygen-icon-theme
# unless PACKAGE names another (PACKAGE=tango-icon-theme, a set no constant was tuned on; give each
# its own work folder), fetched with apt-get download, unpacked with dpkg-deb, never installed, spread
# evenly over the sorted list. Each tool runs once per file, one process per file; oxipng is the WebAssembly build
# from npm's @jsquash/oxipng, run by bench/oxipng-driver.mjs in one node process that times each
# file as read, optimised and written (a node start per file would cost more than the optimising). Time per file is given as CPU
# time (user + system, steady on a shared machine) and as wall time. zopflipng, the slowest by far,
# runs after the others.
# Every tool deals the files to LANES processes at a time (the wall time is given per file and lane).
# The "one process" rows, run once zopflipng is done, give one process the whole collection, as a
# user would run it; their wall time is the whole run's, per file.
#   bash bench/collection.sh [count] [work folder] [lanes]
# Needs root for the packages (scripts/setup.sh --with-bench) unless they are there.
set -euo pipefail
cd "$(dirname "$0")/.."
wanted="${1:-2000}"
work="${2:-build-collection}"
lanes="${3:-2}"
package="${PACKAGE:-oxygen-icon-theme}"
mkdir -p "$work"
work="$(cd "$work" && pwd)"

bash scripts/setup.sh --with-bench

if [ ! -d "$work/node_modules/@jsquash/oxipng" ]; then
  (cd "$work" && npm install --no-save --no-audit --no-fund --prefix "$work" @jsquash/oxipng >/dev/null)
fi

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DPNGBLACK_BUILD_TESTS=OFF -DPNGBLACK_BUILD_BENCH=ON "${launcher[@]}" >/dev/null
cmake --build "$work/build" -j"$(nproc)" --target pngblack reduce_bench >/dev/null
pngblack="$work/build/tool/pngblack"

if [ ! -d "$work/package" ]; then
  (cd "$work" && apt-get download "$package" >/dev/null && dpkg-deb -x "$package"_*.deb package)
fi

# Files whose header has colour type 4 (grey+alpha) or 6 (RGBA); symbolic links are aliases.
[ -s "$work/with-alpha.txt" ] ||
find "$work/package" -type f -iname '*.png' -print0 | sort -z |
  while IFS= read -r -d '' file; do
    type=$(od -An -tu1 -j25 -N1 "$file" | tr -d ' ')
    if [ "$type" = 4 ] || [ "$type" = 6 ]; then printf '%s\n' "$file"; fi
  done >"$work/with-alpha.txt"
total=$(wc -l <"$work/with-alpha.txt")
rm -rf "$work/in" "$work/results"
mkdir -p "$work/in" "$work/results"
awk -v n="$wanted" -v total="$total" '(NR - 1) >= next_pick && picked < n { print; picked++; next_pick = picked * total / n }' \
  "$work/with-alpha.txt" >"$work/selected.txt"
# Copied with their folders, in a few processes: a process per file costs more than copying.
xargs -d '\n' cp --parents -t "$work/in" <"$work/selected.txt"
inputs=()
while IFS= read -r file; do inputs+=("$work/in$file"); done <"$work/selected.txt"
count=${#inputs[@]}
bytes_in=$(cat "${inputs[@]}" | wc -c)
echo "$package: $count of its $total icons with an alpha channel, $bytes_in bytes"

# The output's name: the input's path below the collection, flattened.
output_name() {
  local relative="${1#"$work/in/"}"
  printf -v "$2" '%s' "${relative//\//_}"
}

# name, output folder, CPU seconds, wall seconds: one line of the table into the results folder.
report() {
  local bytes
  bytes=$(cat "$2"/*.png | wc -c)
  awk -v name="$1" -v bytes="$bytes" -v in_bytes="$bytes_in" -v cpu="$3" -v wall="$4" -v n="$count" \
    'BEGIN { printf "%-46s %12d %12.3f %12.1f %12.1f\n", name, bytes, bytes / in_bytes, 1000 * cpu / n, 1000 * wall / n }' \
    >"$work/results/${1//[^A-Za-z0-9]/_}.txt"
  cat "$work/results/${1//[^A-Za-z0-9]/_}.txt"
}

# ONLY, a regular expression, picks the tools to run by name (all by default).
selected() { [[ "$1" =~ ${ONLY:-.} ]]; }

# Seconds of user + system time in the second line (the children's) of files written by bash's `times`.
children_seconds() {
  awk 'FNR == 2 { for (i = 1; i <= 2; i++) { split($i, t, "m"); total += t[1] * 60 + t[2] } } END { print total }' "$@"
}

# The files are dealt to LANES subshells running side by side, each starting one process per file.
run_per_file() {  # name, command words with {in} and {out}
  local name="$1"
  shift
  selected "$name" || return 0
  local key="${name//[^A-Za-z0-9]/_}"
  local out="$work/out/$key"
  rm -rf "$out"
  mkdir -p "$out"
  local started=$EPOCHREALTIME
  local lane outName pids=()
  for ((lane = 0; lane < lanes; lane++)); do
    (
      index=0
      for file in "${inputs[@]}"; do
        if ((index++ % lanes == lane)); then
          output_name "$file" outName
          words=()
          for word in "$@"; do
            word="${word//\{in\}/$file}"
            words+=("${word//\{out\}/$out/$outName}")
          done
          "${words[@]}" >/dev/null 2>&1 </dev/null || true
        fi
      done
      times >"$work/times-$key-$lane.txt"
    ) &
    pids+=($!)
  done
  wait "${pids[@]}"
  local ended=$EPOCHREALTIME
  # A tool that gives up leaves no output; the input stands for it.
  for file in "${inputs[@]}"; do
    output_name "$file" outName
    [ -s "$out/$outName" ] || cp "$file" "$out/$outName"
  done
  report "$name" "$out" "$(children_seconds "$work/times-$key"-*.txt)" \
    "$(awk -v a="$started" -v b="$ended" -v lanes="$lanes" 'BEGIN { print (b - a) * lanes }')"
}

printf '%-46s %12s %12s %12s %12s\n' tool "output bytes" "out/in" "CPU ms/file" "wall ms/file"
run_per_file "optipng -o2" optipng -quiet -o2 -out "{out}" "{in}"
run_per_file "pngcrush -blacken" pngcrush -q -blacken "{in}" "{out}"
run_per_file "pngblack 'f|5|9|out|'" "$pngblack" "{in}|5|9|{out}|"
run_per_file "pngblack 'f|5|9|out|exact|'" "$pngblack" "{in}|5|9|{out}|exact|"
# The optimisation levels and the reductions, as option words of the one-argument form where this
# build has them (exact, as the conventional form by default; optimize=0 is the exact form above):
# a trial run on the first file says.
takes_options() {
  rm -f "$work/probe.png"
  "$pngblack" "${inputs[0]}|5|9|$work/probe.png|$1|" >/dev/null 2>"$work/probe.txt" </dev/null &&
    [ -s "$work/probe.png" ] && ! grep -q "not understood" "$work/probe.txt"
}
if takes_options reduce; then
  run_per_file "pngblack exact,reduce" "$pngblack" "{in}|5|9|{out}|exact,reduce|"
fi
# The reductions in one process at each level (LEVELS, default 0 to 4), for builds without the option word.
for level in ${LEVELS:-0 1 2 3 4}; do
  if selected "in process: exact,optimize=$level"; then
    printf "%s\n" "${inputs[@]}" | "$work/build/bench/reduce_bench" "$level"
  fi
done
if takes_options optimize=0; then
  for level in 1 2 3 4; do
    run_per_file "pngblack exact,optimize=$level" "$pngblack" "{in}|5|9|{out}|exact,optimize=$level|"
    if takes_options reduce; then
      run_per_file "pngblack exact,optimize=$level,reduce" "$pngblack" "{in}|5|9|{out}|exact,optimize=$level,reduce|"
    fi
  done
fi

# The conventional form as a user runs it, one file per process written elsewhere: exact by default,
# and a file with nothing blackened and no smaller encoding gets its input's bytes (CONVENTIONAL_LEVELS,
# default 0 to 4; the default level runs without -O). Where the levels reduce by default (a build that
# takes --no-reduce), the second row of each level is without the reductions, else with them.
if "$pngblack" --help 2>/dev/null | grep -q -- --force; then
  other_reduce=--reduce
  if "$pngblack" -q --no-reduce -n "${inputs[0]}" >/dev/null 2>&1 </dev/null; then other_reduce=--no-reduce; fi
  for level in ${CONVENTIONAL_LEVELS:-0 1 2 3 4}; do
    run_per_file "pngblack -O$level" "$pngblack" -q -O"$level" -o "{out}" "{in}"
    run_per_file "pngblack -O$level $other_reduce" "$pngblack" -q -O"$level" "$other_reduce" -o "{out}" "{in}"
  done
  # Without the metadata chunks, as zopflipng writes (it keeps only IHDR, PLTE, tRNS, IDAT and IEND;
  # --strip keeps the colour space chunks too): STRIP_LEVELS, default 2 to 4.
  if "$pngblack" --help 2>/dev/null | grep -q -- --strip; then
    for level in ${STRIP_LEVELS:-2 3 4}; do
      run_per_file "pngblack -O$level --reduce --strip" "$pngblack" -q -O"$level" --reduce --strip -o "{out}" "{in}"
    done
  fi
  run_per_file "pngblack (default level)" "$pngblack" -q -o "{out}" "{in}"
fi

oxipng_name="oxipng -o2 -a (@jsquash/oxipng, in process)"
if selected "$oxipng_name"; then
out="$work/out/oxipng"
rm -rf "$out"
mkdir -p "$out"
for file in "${inputs[@]}"; do
  output_name "$file" outName
  printf '%s\t%s\n' "$file" "$out/$outName"
done >"$work/oxipng-list.txt"
started=$EPOCHREALTIME
node bench/oxipng-driver.mjs "$work/node_modules" "$work/oxipng-list.txt" >"$work/oxipng-times.txt"
ended=$EPOCHREALTIME
report "$oxipng_name" "$out" \
  "$(awk '{ total += $1 } END { print total / 1000 }' "$work/oxipng-times.txt")" \
  "$(awk '{ total += $2 } END { print total / 1000 }' "$work/oxipng-times.txt")"
# oxipng runs in one lane; its wall time is the calls' own.
fi

# After the others, not beside them: with it beside, optipng's processor time per file came out
# 1.6 times what it is alone.
run_per_file "zopflipng --lossy_transparent" zopflipng -y --lossy_transparent "{in}" "{out}"

# A whole collection in one process, as a user runs it: pngblack on every core (its default -j),
# optipng on one (it has no jobs); both read the same flattened copies, their names made unique.
run_whole() {  # name, command words with {dir} for the output folder, then the inputs
  local name="$1"
  shift
  selected "$name" || return 0
  local out="$work/out/${name//[^A-Za-z0-9]/_}"
  rm -rf "$out"
  mkdir -p "$out"
  local words=()
  for word in "$@"; do words+=("${word//\{dir\}/$out}"); done
  local started=$EPOCHREALTIME
  ( "${words[@]}" "${flat[@]}" >/dev/null 2>&1 </dev/null || true; times >"$work/times-whole.txt" )
  local ended=$EPOCHREALTIME
  for file in "${flat[@]}"; do [ -s "$out/${file##*/}" ] || cp "$file" "$out/${file##*/}"; done
  report "$name" "$out" "$(children_seconds "$work/times-whole.txt")" \
    "$(awk -v a="$started" -v b="$ended" 'BEGIN { print b - a }')"
}
if selected "one process"; then
  rm -rf "$work/flat"
  mkdir -p "$work/flat"
  flat=()
  for file in "${inputs[@]}"; do
    output_name "$file" outName
    cp "$file" "$work/flat/$outName"
    flat+=("$work/flat/$outName")
  done
  run_whole "optipng -o2, one process" optipng -quiet -o2 -dir "{dir}"
  run_whole "pngblack (default level), one process" "$pngblack" -q -d "{dir}"
fi

