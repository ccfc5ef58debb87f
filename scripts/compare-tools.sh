#!/usr/bin/env bash
# Runs two builds of the tool over a folder of PNG files with every filter, the levels 0, 6 and 9,
# and the options none, exact, threads=2 and both; then the conventional form at -O1 to -O4 and with
# --reduce, --strip and --no-exact (CONVENTIONAL=0 leaves these out). OPTIONS, words separated by
# blanks, replaces the option fields of the one-argument form ("-" for none; FILTERS and LEVELS the
# filters and levels). Reports every run whose output
# file, standard output, standard error or exit status differs between them. The raise address in
# an error report differs between any two builds and is not compared.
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
  sed -i "s|$prefix|OUT|g; s/ at 0x[0-9a-f]*\./ at ADDRESS./" "$prefix.out" "$prefix.err"
  echo "$status" >"$prefix.status"
}

# One run of the conventional form: options, then the output and the input.
run_conventional() {
  local tool=$1 input=$2 options=$3 prefix=$4
  local status=0
  rm -f "$prefix.png"
  # shellcheck disable=SC2086 # the options are words
  "$tool" $options -q --no-progress --force --out "$prefix.png" "$input" </dev/null >"$prefix.out" 2>"$prefix.err" ||
    status=$?
  sed -i "s|$prefix|OUT|g" "$prefix.out" "$prefix.err"
  echo "$status" >"$prefix.status"
}

# Whether the last two runs (a and b) differ in anything.
differ() {
  local part
  for part in out err status; do cmp -s "$work/a.$part" "$work/b.$part" || return 0; done
  if [ -e "$work/a.png" ] || [ -e "$work/b.png" ]; then cmp -s "$work/a.png" "$work/b.png" || return 0; fi
  return 1
}

for input in "$corpus"/*.png; do
  for filter in ${FILTERS:-1 2 3 4 5}; do
    for level in ${LEVELS:-0 6 9}; do
      for options in ${OPTIONS:-- exact threads=2 exact,threads=2}; do
        [ "$options" = "-" ] && options=
        run "$before" "$input" "$filter" "$level" "$options" "$work/a"
        run "$after" "$input" "$filter" "$level" "$options" "$work/b"
        runs=$((runs + 1))
        if differ; then
          differences=$((differences + 1))
          echo "differs: $(basename "$input") filter $filter level $level options '$options'"
        fi
      done
    done
  done
  if [ "${CONVENTIONAL:-1}" != 0 ]; then
    for options in "-O1" "-O2" "-O3" "-O4" "--reduce" "--strip" "--no-exact" "-O3 --reduce --strip"; do
      run_conventional "$before" "$input" "$options" "$work/a"
      run_conventional "$after" "$input" "$options" "$work/b"
      runs=$((runs + 1))
      if differ; then
        differences=$((differences + 1))
        echo "differs: $(basename "$input") conventional '$options'"
      fi
    done
  fi
  echo "$(basename "$input"): $runs runs so far, $differences with differences"
done
echo "$runs runs, $differences with differences"
[ "$differences" -eq 0 ]
