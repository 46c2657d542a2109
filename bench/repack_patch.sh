#!/usr/bin/env bash
# repack --patch over the benchmark's archive of mixed entries, with a few data files edited:
# repack alone against repack writing a BPS patch and a PPF patch beside OUT, and repack
# --relayout with a BPS patch (every entry after the first grown one moved, so copied from
# its old place). Each patch is applied and checked against OUT; its size is printed beside
# the bytes that differ. Peak resident memory (/usr/bin/time -v) also over an archive four
# times the size, which must stay as small.
#
#   bench/repack_patch.sh [DECODED_BYTES] [RUNS]     (default 64 MiB, 5 runs)
set -euo pipefail

SIZE=${1:-67108864}
RUNS=${2:-5}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
cmake -S "$ROOT" -B "$BUILD" -DTORVEX_BUILD_BENCH=ON -DTORVEX_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j4 --target torvex-pack torvex_make_inputs >/dev/null
PACK=$BUILD/torvex-pack
WORK=$(mktemp -d "${TMPDIR:-/var/tmp}/torvex-patch-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

measure() {
  local start=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$WORK/time" "$@" >/dev/null 2>&1
  local end=$EPOCHREALTIME
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", b - a}') $(cat "$WORK/time")"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
report() {
  printf '%-40s %8s s  %8s KiB peak\n' "$1" "$(cut -d' ' -f1 "$WORK/$2" | median)" "$(cut -d' ' -f2 "$WORK/$2" | sort -n | tail -1)"
}

# An archive unpacked, with every 50th data file's first bytes changed (its length kept).
prepare() {
  "$BUILD/bench/torvex_make_inputs" archive "$WORK/BENCH.ARC" "$1" >/dev/null
  rm -rf "$WORK/BENCH" && (cd "$WORK" && "$PACK" unpack BENCH.ARC >/dev/null)
  local k=0
  for f in "$WORK"/BENCH/BENCH_*.BIN; do
    if ((k % 50 == 0)) && [ "$(stat -c %s "$f")" -ge 16 ]; then printf 'EDITED BY BENCH!' | dd of="$f" conv=notrunc status=none; fi
    k=$((k + 1))
  done
}

prepare "$SIZE"
rm -f "$WORK"/{plain,bps,ppf,relayout}
for k in $(seq "$RUNS"); do
  rm -f "$WORK"/NEW.* "$WORK"/P.*
  (cd "$WORK" && measure "$PACK" repack BENCH -o NEW.ARC) >>"$WORK/plain"
  rm -f "$WORK"/NEW.*
  (cd "$WORK" && measure "$PACK" repack BENCH -o NEW.ARC --patch P.bps) >>"$WORK/bps"
  rm -f "$WORK"/NEW.*
  (cd "$WORK" && measure "$PACK" repack BENCH -o NEW.ARC --patch P.ppf) >>"$WORK/ppf"
  rm -f "$WORK"/NEW.*
  (cd "$WORK" && measure "$PACK" repack BENCH -o REL.ARC --relayout --patch R.bps) >>"$WORK/relayout"
done
(cd "$WORK" && "$PACK" repack BENCH -o NEW.ARC --patch P.bps >/dev/null && "$PACK" repack BENCH -o NEW.ARC --patch P.ppf >/dev/null)
for p in P.bps P.ppf; do
  (cd "$WORK" && "$PACK" apply "$p" BENCH.ARC -o CHECK.ARC >/dev/null && cmp CHECK.ARC NEW.ARC && rm CHECK.ARC)
done
(cd "$WORK" && "$PACK" apply R.bps BENCH.ARC -o CHECK.ARC >/dev/null && cmp CHECK.ARC REL.ARC && rm CHECK.ARC)
DIFFER=$( (cmp -l "$WORK/BENCH.ARC" "$WORK/NEW.ARC" || true) | wc -l)
echo "== $(wc -c <"$WORK/BENCH.ARC") bytes of archive, $DIFFER bytes differ after the edit, medians of $RUNS runs"
report "repack" plain
report "repack --patch P.bps" bps
report "repack --patch P.ppf" ppf
report "repack --relayout --patch R.bps" relayout
echo "P.bps $(wc -c <"$WORK/P.bps") bytes, P.ppf $(wc -c <"$WORK/P.ppf") bytes, R.bps $(wc -c <"$WORK/R.bps") bytes (REL.ARC $(wc -c <"$WORK/REL.ARC"))"

prepare $((SIZE * 4))
rm -f "$WORK"/NEW.* "$WORK"/P.* "$WORK/big"
(cd "$WORK" && measure "$PACK" repack BENCH -o NEW.ARC --patch P.bps) >>"$WORK/big"
echo "== $(wc -c <"$WORK/BENCH.ARC") bytes of archive (four times)"
report "repack --patch P.bps" big
