#!/usr/bin/env bash
# torvex-pack unpack and repack over the benchmark's archive of mixed entries, each measured
# side by side with its yardstick in one run:
#
#   - unpack (every entry's data file, every picture as a PNG, manifest and gallery) against
#     torvex -A over the same archive (every entry decoded, raw images converted to BMP);
#   - repack with nothing edited (every entry's coded bytes copied, every file's hash
#     checked) against cp of the archive;
#   - the peak resident memory of every run (/usr/bin/time -v), also over an archive four
#     times the size, which must stay as small.
#
# Wall times are medians of RUNS runs, the commands compared taking turns.
#
#   bench/unpack_repack.sh [DECODED_BYTES] [RUNS]     (default 64 MiB, 5 runs)
set -euo pipefail

SIZE=${1:-67108864}
RUNS=${2:-5}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
cmake -S "$ROOT" -B "$BUILD" -DTORVEX_BUILD_BENCH=ON -DTORVEX_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j8 --target torvex torvex-pack torvex_make_inputs >/dev/null
TORVEX=$BUILD/torvex
PACK=$BUILD/torvex-pack
WORK=$(mktemp -d "${TMPDIR:-/var/tmp}/torvex-unpack-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

"$BUILD/bench/torvex_make_inputs" archive "$WORK/BENCH.ARC" "$SIZE" >"$WORK/stats"
cat "$WORK/stats"

# Seconds (wall, to the microsecond: cp takes some milliseconds) and peak kilobytes of one
# run of the command, as "seconds kilobytes".
measure() {
  local start=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$WORK/time" "$@" >/dev/null 2>&1
  local end=$EPOCHREALTIME
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", b - a}') $(cat "$WORK/time")"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

for k in $(seq "$RUNS"); do
  rm -rf "$WORK/a" "$WORK/BENCH" && mkdir "$WORK/a"
  (cd "$WORK/a" && measure "$TORVEX" ../BENCH.ARC -A) >>"$WORK/torvex-A"
  (cd "$WORK" && measure "$PACK" unpack BENCH.ARC) >>"$WORK/unpack"
  rm -f "$WORK/COPY.ARC"
  measure cp "$WORK/BENCH.ARC" "$WORK/COPY.ARC" >>"$WORK/cp"
  rm -f "$WORK/NEW.ARC"
  (cd "$WORK" && measure "$PACK" repack BENCH -o NEW.ARC) >>"$WORK/repack"
  cmp "$WORK/BENCH.ARC" "$WORK/NEW.ARC"
done
report() {
  printf '%-34s %8s s  %8s KiB peak\n' "$1" "$(cut -d' ' -f1 "$WORK/$2" | median)" "$(cut -d' ' -f2 "$WORK/$2" | sort -n | tail -1)"
}
echo "== $(wc -c <"$WORK/BENCH.ARC") bytes of archive, medians of $RUNS runs"
report "torvex -A" torvex-A
report "torvex-pack unpack" unpack
report "cp of the archive" cp
report "torvex-pack repack (nothing edited)" repack

# Memory over an archive four times the size.
"$BUILD/bench/torvex_make_inputs" archive "$WORK/BIG.ARC" $((SIZE * 4)) >/dev/null
rm -rf "$WORK/BENCH" "$WORK/BIG"
(cd "$WORK" && measure "$PACK" unpack BIG.ARC) >"$WORK/big-unpack"
(cd "$WORK" && measure "$PACK" repack BIG -o NEW.ARC) >"$WORK/big-repack"
echo "== $(wc -c <"$WORK/BIG.ARC") bytes of archive, one run"
report "torvex-pack unpack" big-unpack
report "torvex-pack repack (nothing edited)" big-repack
