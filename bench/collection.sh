#!/usr/bin/env bash
# Output bytes and time per file on a real icon collection, pngblack beside the peers, in one run.
# The collection: COUNT of the PNG icons with an alpha channel of Debian's oxygen-icon-theme package
# (fetched with apt-get download, unpacked with dpkg-deb, never installed), spread evenly over the
# sorted list. Each tool runs once per file, one process per file; oxipng is the WebAssembly build
# from npm's @jsquash/oxipng, run by bench/oxipng-driver.mjs in one node process that times each
# call (a node start per file would cost more than the optimising). Time per file is given as CPU
# time (user + system, steady on a shared machine) and as wall time. zopflipng, the slowest by far,
# runs beside the others on the second core.
#   bash bench/collection.sh [count] [work folder]
# Needs root for the packages (scripts/setup.sh --with-bench) unless they are there.
set -euo pipefail
cd "$(dirname "$0")/.."
wanted="${1:-2000}"
work="${2:-build-collection}"
package=oxygen-icon-theme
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
cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DPNGBLACK_BUILD_TESTS=OFF -DPNGBLACK_BUILD_BENCH=OFF \
  "${launcher[@]}" >/dev/null
cmake --build "$work/build" -j"$(nproc)" --target pngblack >/dev/null
pngblack="$work/build/tool/pngblack"

if [ ! -d "$work/package" ]; then
  (cd "$work" && apt-get download "$package" >/dev/null && dpkg-deb -x "$package"_*.deb package)
fi

# Colour type byte of the header: 4 grey+alpha, 6 RGBA.
has_alpha_channel() {
  local type
  type=$(od -An -tu1 -j25 -N1 "$1" | tr -d ' ')
  [ "$type" = 4 ] || [ "$type" = 6 ]
}

# Files whose header has colour type 4 (grey+alpha) or 6 (RGBA); symbolic links are aliases.
find "$work/package" -type f -iname '*.png' -print0 | sort -z |
  while IFS= read -r -d '' file; do
    type=$(od -An -tu1 -j25 -N1 "$file" | tr -d ' ')
    if [ "$type" = 4 ] || [ "$type" = 6 ]; then printf '%s\n' "$file"; fi
  done >"$work/with-alpha.txt"
total=$(wc -l <"$work/with-alpha.txt")
rm -rf "$work/in" "$work/results"
mkdir -p "$work/in" "$work/results"
count=0
while IFS= read -r file; do
  cp "$file" "$work/in/$(printf '%05d' "$count").png"
  count=$((count + 1))
done < <(awk -v n="$wanted" -v total="$total" 'NR == 1 { next_pick = 0 } (NR - 1) >= next_pick && picked < n {
  print; picked++; next_pick = picked * total / n }' "$work/with-alpha.txt")
bytes_in=$(cat "$work"/in/*.png | wc -c)
echo "$package: $count of its $total icons with an alpha channel, $bytes_in bytes"

# name, output folder, CPU seconds, wall seconds: one line of the table into the results folder.
report() {
  local bytes
  bytes=$(cat "$2"/*.png | wc -c)
  awk -v name="$1" -v bytes="$bytes" -v in_bytes="$bytes_in" -v cpu="$3" -v wall="$4" -v n="$count" \
    'BEGIN { printf "%-46s %12d %12.3f %12.1f %12.1f\n", name, bytes, bytes / in_bytes, 1000 * cpu / n, 1000 * wall / n }' \
    >"$work/results/${1//[^A-Za-z0-9]/_}.txt"
  cat "$work/results/${1//[^A-Za-z0-9]/_}.txt"
}

# Seconds of user + system time of the children, from the second line of bash's `times`.
children_seconds() {
  times | awk 'NR == 2 { total = 0; for (i = 1; i <= 2; i++) { split($i, t, "m"); total += t[1] * 60 + t[2] } print total }'
}

run_per_file() {  # name, command words with {in} and {out}
  local name="$1"
  shift
  local out="$work/out/${name//[^A-Za-z0-9]/_}"
  rm -rf "$out"
  mkdir -p "$out"
  local started=$EPOCHREALTIME
  local cpu
  cpu=$(
    for file in "$work"/in/*.png; do
      words=()
      for word in "$@"; do
        word="${word//\{in\}/$file}"
        words+=("${word//\{out\}/$out/${file##*/}}")
      done
      "${words[@]}" >/dev/null 2>&1 </dev/null || true
    done
    children_seconds
  )
  local ended=$EPOCHREALTIME
  # A tool that gives up leaves no output; the input stands for it.
  for file in "$work"/in/*.png; do
    [ -s "$out/${file##*/}" ] || cp "$file" "$out/${file##*/}"
  done
  report "$name" "$out" "$cpu" "$(awk -v a="$started" -v b="$ended" 'BEGIN { print b - a }')"
}

printf '%-46s %12s %12s %12s %12s\n' tool "output bytes" "out/in" "CPU ms/file" "wall ms/file"
run_per_file "zopflipng --lossy_transparent" zopflipng -y --lossy_transparent "{in}" "{out}" >/dev/null &
zopfli_lane=$!

run_per_file "pngblack 'f|5|9|out|'" "$pngblack" "{in}|5|9|{out}|"
run_per_file "pngblack 'f|5|9|out|exact|'" "$pngblack" "{in}|5|9|{out}|exact|"
# The optimisation levels of the conventional form, where this build has them.
if "$pngblack" --help 2>/dev/null | grep -q -- '-O'; then
  for level in 0 1 2 3 4; do
    run_per_file "pngblack -O$level" "$pngblack" -q "-O$level" -o "{out}" "{in}"
    run_per_file "pngblack -O$level --reduce" "$pngblack" -q "-O$level" --reduce -o "{out}" "{in}"
  done
fi
run_per_file "optipng -o2" optipng -quiet -o2 -out "{out}" "{in}"
run_per_file "pngcrush -blacken" pngcrush -q -blacken "{in}" "{out}"

out="$work/out/oxipng"
rm -rf "$out"
mkdir -p "$out"
for file in "$work"/in/*.png; do printf '%s\t%s\n' "$file" "$out/${file##*/}"; done >"$work/oxipng-list.txt"
started=$EPOCHREALTIME
node bench/oxipng-driver.mjs "$work/node_modules" "$work/oxipng-list.txt" >"$work/oxipng-times.txt"
ended=$EPOCHREALTIME
report "oxipng -o2 -a (@jsquash/oxipng, in process)" "$out" \
  "$(awk '{ total += $1 } END { print total / 1000 }' "$work/oxipng-times.txt")" \
  "$(awk '{ total += $2 } END { print total / 1000 }' "$work/oxipng-times.txt")"

wait "$zopfli_lane"
cat "$work/results/zopflipng___lossy_transparent.txt"
