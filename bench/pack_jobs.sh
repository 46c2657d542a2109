#!/usr/bin/env bash
# torvex-pack build's scaling with --jobs: the corpus is the mixed benchmark archive
# (pictures, text, tables, noise; bench/make_inputs.cpp) taken apart by torvex -X into its
# entries' files, and torvex-pack build codes all of them into one archive with --jobs 1,
# 2, 4, 8 and all processors, at the default level and at --best. Every archive must be the
# same byte for byte whatever the number of jobs, and decode back to the files. Wall times
# are medians of RUNS runs taken in turns; peak resident sizes come from /usr/bin/time -v.
#
#   bench/pack_jobs.sh [--runs N] [--mib M] [--build DIR]
#
# DIR (default: build-bench) is configured with the benchmarks and built when needed. The
# working directory is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

RUNS=3
MIB=256
BUILD=$root/build-bench
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS=$2; shift 2 ;;
    --mib) MIB=$2; shift 2 ;;
    --build) BUILD=$(realpath "$2"); shift 2 ;;
    *) echo "usage: $0 [--runs N] [--mib M] [--build DIR]" >&2; exit 2 ;;
  esac
done

if [ ! -x /usr/bin/time ]; then
  apt-get update -qq && apt-get install -y -qq time >/dev/null
fi
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTORVEX_BUILD_BENCH=ON -DTORVEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j8 --target torvex torvex-pack torvex_make_inputs >/dev/null

work=$(mktemp -d "${TMPDIR:-/var/tmp}/torvex-pack-jobs-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/files"
"$BUILD/bench/torvex_make_inputs" archive "$work/MIXED.ARC" $((MIB << 20)) >/dev/null
(cd "$work/files" && "$BUILD/torvex" ../MIXED.ARC -X >/dev/null)
rm "$work/MIXED.ARC"
mapfile -t files < <(cd "$work/files" && ls)
count=${#files[@]}
all=$(nproc)
echo "== corpus: $count files, $(du -sh "$work/files" | cut -f1) ($MIB MiB decoded); $all processors"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for level in default best; do
  options=()
  [ "$level" = best ] && options=(--best)
  reference=""
  declare -A times=()
  declare -A rss=()
  for ((run = 1; run <= RUNS; run++)); do
    for jobs in 1 2 4 8 "$all"; do
      out="$work/J$jobs.ARC"
      (cd "$work/files" && /usr/bin/time -f '%e %M' -o "$work/time.txt" \
        "$BUILD/torvex-pack" build "$out" "${files[@]}" "${options[@]}" --jobs "$jobs")
      read -r wall kib <"$work/time.txt"
      times[$jobs]+="$wall "
      rss[$jobs]=$kib
      if [ -z "$reference" ]; then
        reference=$work/REF.ARC
        cp "$out" "$reference"
      elif ! cmp -s "$out" "$reference"; then
        echo "FAIL: --jobs $jobs gave another archive" >&2
        exit 1
      fi
      rm -f "$out" "$work/J$jobs.BAK"
    done
  done
  one=$(echo "${times[1]}" | tr ' ' '\n' | grep . | median)
  echo "== level $level: archive $(stat -c %s "$reference") bytes, the same for every --jobs"
  printf '   %-8s %10s %9s %12s\n' "--jobs" "wall (s)" "speed-up" "peak RSS"
  for jobs in 1 2 4 8 "$all"; do
    t=$(echo "${times[$jobs]}" | tr ' ' '\n' | grep . | median)
    printf '   %-8s %10s %8.2fx %9s KiB\n' "$jobs" "$t" "$(awk -v a="$one" -v b="$t" 'BEGIN { print a / b }')" "${rss[$jobs]}"
  done
  # The archive decodes back to the files.
  mkdir -p "$work/back"
  (cd "$work/back" && "$BUILD/torvex" "$reference" -X >/dev/null)
  k=0
  for f in "${files[@]}"; do
    printf -v name 'REF_%02d.BIN' "$k"
    cmp -s "$work/files/$f" "$work/back/$name" || { echo "FAIL: $f did not come back" >&2; exit 1; }
    k=$((k + 1))
  done
  rm -rf "$work/back" "$reference"
  unset times rss
done
