#!/usr/bin/env bash
# Runs two builds of the tool over a folder of PNG files with every filter, the levels 0, 6 and 9,
# and the options none, exact, threads=2 and both, and reports every run whose output file, standard
# output, standard error or exit status differs between them.
# Usage: scripts/compare-tools.sh BEFORE_TOOL AFTER_TOOL CORPUS_DIR
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 BEFORE_TOOL AFTER_TOOL CORPUS_DIR" >&2
  exit 2
fi
before=$1
after=$2
corpus=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

runs=0
differences=0
# One run of a tool: its output file, its messages and its status, under prefix.
run() {
  local tool=$1 input=$2 filter=$3 level=$4 options=$5 prefix=$6
  local status=0
  rm -f "$prefix.png"
  "$tool" "$input|$filter|$level|$prefix.png|$options|" </dev/null >"$prefix.out" 2>"$prefix.err" || status=$?
  # Messages name the output path, which differs between the two runs.
  sed -i "s|$prefix|OUT|g" "$prefix.out" "$prefix.err"
  echo "$status" >"$prefix.status"
}

for input in "$corpus"/*.png; do
  for filter in 1 2 3 4 5; do
    for level in 0 6 9; do
      for options in "" "exact" "threads=2" "exact,threads=2"; do
        run "$before" "$input" "$filter" "$level" "$options" "$work/a"
        run "$after" "$input" "$filter" "$level" "$options" "$work/b"
        runs=$((runs + 1))
        same=1
        for part in out err status; do cmp -s "$work/a.$part" "$work/b.$part" || same=0; done
        if [ -e "$work/a.png" ] || [ -e "$work/b.png" ]; then cmp -s "$work/a.png" "$work/b.png" || same=0; fi
        if [ "$same" -eq 0 ]; then
          differences=$((differences + 1))
          echo "differs: $(basename "$input") filter $filter level $level options '$options'"
        fi
      done
    done
  done
done
echo "$runs runs, $differences with differences"
[ "$differences" -eq 0 ]
