#!/usr/bin/env bash
# Output bytes and time per animated PNG, pngblack beside apngopt and oxipng, with every output's
# composed frames checked against its input's.
# The corpus: the spinner sheets (animations/process-working.png, frames in rows) of Debian's
# gnome-icon-theme package (fetched with apt-get download, unpacked with dpkg-deb, never installed),
# cut into frames by bench/animation_corpus.py: per sheet three animations of its 32 frames, 8-bit
# RGBA by apngasm (frames cut to what changed), 8-bit RGBA with white under the fully transparent
# pixels and 16-bit RGBA, both whole frames written by that script. Each tool runs once per file: apngopt and pngblack's
# conventional form one process per file (wall time, and CPU time as user + system from bash's times);
# pngblack once more with --reframe, with --reduce, with both, and with both at -o4; oxipng -o2 -a as npm's @jsquash/oxipng in one node process timing each file as read, optimised and written (bench/oxipng-driver.mjs).
# The checks count the composed pixels, over all frames, that differ between input and output, a
# pixel transparent in both counting as equal; a different frame count is shown as such. Pillow's:
# tests/support/apng_frames.py (dispose and blend applied, 16-bit samples cut to their high byte;
# a partly transparent pixel blended over another gets Pillow's alpha, not the format's). libpng's:
# bench/AnimationCheck.cpp, the tests' frame reader and exact compositing, at 16 bits.
#   bash bench/animations.sh [work folder]      (PNGBLACK=path/to/pngblack: a tool already built)
# Needs root for the packages (scripts/setup.sh --with-bench) unless they are there.
set -euo pipefail
cd "$(dirname "$0")/.."
work="${1:-build-animations}"
package=gnome-icon-theme
# Debian's python3, the one python3-pil installs into (another python3 may come first on PATH).
python=/usr/bin/python3
mkdir -p "$work"
work="$(cd "$work" && pwd)"

bash scripts/setup.sh --with-bench

if [ ! -d "$work/node_modules/@jsquash/oxipng" ]; then
  (cd "$work" && npm install --no-save --no-audit --no-fund --prefix "$work" @jsquash/oxipng >/dev/null)
fi

# PNGBLACK names a tool already built; otherwise it is built here, beside the checker.
pngblack="$(realpath -m "${PNGBLACK:-$work/build/tool/pngblack}")"
targets=(animation_check)
[ -n "${PNGBLACK:-}" ] || targets+=(pngblack)
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DPNGBLACK_BUILD_TESTS=OFF -DPNGBLACK_BUILD_BENCH=ON "${launcher[@]}" >/dev/null
cmake --build "$work/build" -j"$(nproc)" --target "${targets[@]}" >/dev/null
check_program="$work/build/bench/animation_check"

if [ ! -d "$work/package" ]; then
  (cd "$work" && apt-get download "$package" >/dev/null && dpkg-deb -x "$package"_*.deb package)
fi
rm -rf "$work/in" "$work/out"
mkdir -p "$work/in"
mapfile -t sheets < <(find "$work/package" -type f -path '*/animations/process-working.png' | sort)
"$python" bench/animation_corpus.py "$work/in" "${sheets[@]}"
mapfile -t inputs < <(find "$work/in" -name '*.png' | sort)
echo "$package: ${#inputs[@]} animations from ${#sheets[@]} sheets, $(cat "${inputs[@]}" | wc -c) bytes"

# One table line: tool, file, input and output bytes, CPU and wall milliseconds, the checks.
line() {
  local in_bytes out_bytes check oracle frames_in frames_out differing
  in_bytes=$(wc -c <"$3")
  if [ -s "$4" ]; then
    out_bytes=$(wc -c <"$4")
    # frames in, frames out, pixels that differ
    read -r frames_in frames_out differing < <("$python" tests/support/apng_frames.py compare "$3" "$4" 2>/dev/null ||
      echo "? ? unreadable")
    check="Pillow $differing"
    [ "$frames_in" = "$frames_out" ] || check="Pillow $frames_out frames for $frames_in, $differing"
    oracle=$("$check_program" "$3" "$4" 2>/dev/null || true)
    check="$check, libpng $oracle"
  else
    out_bytes=0
    check="no output"
  fi
  awk -v tool="$1" -v file="$2" -v a="$in_bytes" -v b="$out_bytes" -v cpu="$5" -v wall="$6" -v check="$check" \
    'BEGIN { printf "%-31s %-34s %8d %8d %7.3f %9.1f %9.1f  %s\n", tool, file, a, b, b / a, cpu, wall, check }'
  # The kind of animation: the name's last part (rgba8, rgba8-white, rgba16).
  local kind="${2%.png}"
  kind="${kind#process-working-*-}"
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$in_bytes" "$out_bytes" "$5" \
    "$([ "$check" = "Pillow 0, libpng 0" ] && echo 1 || echo 0)" "$kind" >>"$work/results.tsv"
}

rm -f "$work/results.tsv"
printf '%-31s %-34s %8s %8s %7s %9s %9s  %s\n' tool file "in" "out" "out/in" "CPU ms" "wall ms" "pixels that differ"

# Seconds of user + system time in the second line (the children's) of a file written by bash's `times`.
children_seconds() {
  awk 'FNR == 2 { for (i = 1; i <= 2; i++) { split($i, t, "m"); total += t[1] * 60 + t[2] } } END { print total }' "$1"
}

# Paths are given relative to the work folder: apngopt takes an argument starting with / for an option.
run_each() {  # name, command words with {in} and {out}
  local name="$1"
  shift
  local out="out/${name//[^A-Za-z0-9]/_}"
  mkdir -p "$work/$out"
  for file in "${inputs[@]}"; do
    local words=()
    for word in "$@"; do
      word="${word//\{in\}/in/${file##*/}}"
      words+=("${word//\{out\}/$out/${file##*/}}")
    done
    local started=$EPOCHREALTIME
    ( cd "$work" && "${words[@]}" >/dev/null 2>&1 </dev/null || true; times >"$work/times.txt" )
    local ended=$EPOCHREALTIME
    line "$name" "${file##*/}" "$file" "$work/$out/${file##*/}" \
      "$(awk -v s="$(children_seconds "$work/times.txt")" 'BEGIN { print 1000 * s }')" \
      "$(awk -v a="$started" -v b="$ended" 'BEGIN { print 1000 * (b - a) }')"
  done
}

run_each "apngopt" apngopt "{in}" "{out}"
run_each "pngblack -o2" "$pngblack" -q -o2 --out "{out}" "{in}"
run_each "pngblack -o2 --reframe" "$pngblack" -q -o2 --reframe --out "{out}" "{in}"
run_each "pngblack -o2 --reduce" "$pngblack" -q -o2 --reduce --out "{out}" "{in}"
run_each "pngblack -o2 --reframe --reduce" "$pngblack" -q -o2 --reframe --reduce --out "{out}" "{in}"
run_each "pngblack -o4 --reframe --reduce" "$pngblack" -q -o4 --reframe --reduce --out "{out}" "{in}"

out="$work/out/oxipng"
mkdir -p "$out"
for file in "${inputs[@]}"; do printf '%s\t%s\n' "$file" "$out/${file##*/}"; done >"$work/oxipng-list.txt"
node bench/oxipng-driver.mjs "$work/node_modules" "$work/oxipng-list.txt" >"$work/oxipng-times.txt"
index=0
while read -r cpu wall; do
  file="${inputs[index++]}"
  line "oxipng -o2 -a (wasm)" "${file##*/}" "$file" "$out/${file##*/}" "$cpu" "$wall"
done <"$work/oxipng-times.txt"

# Per tool: all bytes out over all bytes in, CPU milliseconds per file, files with no pixel differing
# by either check.
echo
awk -F '\t' '{ if (!($1 in n)) order[++tools] = $1; n[$1]++; a[$1] += $2; b[$1] += $3; cpu[$1] += $4; ok[$1] += $5 }
  END { for (i = 1; i <= tools; i++) { t = order[i]
    printf "%-31s %8d files %9d -> %9d bytes, out/in %.3f, %7.1f CPU ms/file, %d files with every pixel kept\n",
      t, n[t], a[t], b[t], b[t] / a[t], cpu[t] / n[t], ok[t] } }' "$work/results.tsv"
# Per tool and kind of animation: bytes out, and out over in.
echo
awk -F '\t' '{ if (!($1 in seen)) { seen[$1] = 1; order[++tools] = $1 } if (!($6 in kseen)) { kseen[$6] = 1; kinds[++nk] = $6 }
    a[$1, $6] += $2; b[$1, $6] += $3 }
  END { printf "%-31s", "bytes out (out/in)"; for (k = 1; k <= nk; k++) printf " %20s", kinds[k]; printf "\n"
    for (i = 1; i <= tools; i++) { t = order[i]; printf "%-31s", t
      for (k = 1; k <= nk; k++) printf " %11d (%.3f)", b[t, kinds[k]], b[t, kinds[k]] / a[t, kinds[k]]; printf "\n" } }' "$work/results.tsv"
