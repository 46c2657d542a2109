#!/usr/bin/env bash
# torvex-pack unpack against torvex -A over the archive of mixed pictures
# (`torvex_make_inputs picture-archive`: ENTRIES entries, a third raw images of 320 x 224, a
# third 8-bit BMP entries of 320 x 240, a third 64 KiB of text), on all processors and under
# `taskset -c 0,1`:
#
#   - wall times, medians of RUNS runs, the commands taking turns (through hyperfine -N
#     where it is installed), every run's outputs removed before it;
#   - the peak resident memory of each command (/usr/bin/time -v, the largest of 3 runs);
#   - the size of what each writes.
#
#   bench/unpack_mixed.sh [ENTRIES] [RUNS]     (default 400 entries, 21 runs)
#
# BUILD names another build folder (for a side-by-side run of two builds, BUILD2 a second
# one whose torvex-pack is measured beside the first's).
set -euo pipefail

ENTRIES=${1:-400}
RUNS=${2:-21}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
cmake -S "$ROOT" -B "$BUILD" -DTORVEX_BUILD_BENCH=ON -DTORVEX_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target torvex torvex-pack torvex_make_inputs >/dev/null
TORVEX=$BUILD/torvex
PACK=$BUILD/torvex-pack
PACK2=${BUILD2:+$BUILD2/torvex-pack}
WORK=$(mktemp -d "${TMPDIR:-/var/tmp}/torvex-unpack-mixed.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/a" "$WORK/u"

"$BUILD/bench/torvex_make_inputs" picture-archive "$WORK/MIXED.ARC" "$ENTRIES" >"$WORK/stats"
echo "== $(tr '\n' ' ' <"$WORK/stats")"

A_CMD=("$TORVEX" "$WORK/MIXED.ARC" -A)
U_CMD=("$PACK" unpack "$WORK/MIXED.ARC" -o "$WORK/u/MIXED")
U2_CMD=(${PACK2:+"$PACK2" unpack "$WORK/MIXED.ARC" -o "$WORK/u/MIXED"})
CLEAR_A="find $WORK/a -mindepth 1 -delete"
CLEAR_U="rm -rf $WORK/u/MIXED"

median() { sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]}'; }

# times PREFIX...: the median wall times in milliseconds of torvex -A, unpack (and the
# second build's unpack), as "a u [u2]", every command run under PREFIX (taskset or none).
# The commands take turns, hyperfine's 3 runs of each at a time, so that a change in the
# machine's load touches them alike.
times() {
  if command -v hyperfine >/dev/null; then
    local args=(-N -w 1 -r 3 -p "$CLEAR_A" "${A_CMD[*]}" -p "$CLEAR_U" "${U_CMD[*]}")
    [ -n "$PACK2" ] && args+=(-p "$CLEAR_U" "${U2_CMD[*]}")
    local round
    for ((round = 0; round < (RUNS + 2) / 3; ++round)); do
      (cd "$WORK/a" && "$@" hyperfine "${args[@]}" --export-json "$WORK/runs-$round.json" >/dev/null 2>>"$WORK/hyperfine.log")
    done
    python3 - "$WORK"/runs-*.json <<'PY'
import json, statistics, sys
runs = [json.load(open(name))["results"] for name in sys.argv[1:]]
print(" ".join("%.1f" % (statistics.median(t for r in runs for t in r[k]["times"]) * 1000)
               for k in range(len(runs[0]))))
PY
    rm -f "$WORK"/runs-*.json
    return
  fi
  local k name
  rm -f "$WORK"/t-*
  for ((k = 0; k < RUNS + 3; ++k)); do
    for name in a u u2; do
      [ "$name" = u2 ] && [ -z "$PACK2" ] && continue
      $CLEAR_A && $CLEAR_U
      local -n cmd=${name^^}_CMD
      local start=${EPOCHREALTIME/./}
      (cd "$WORK/a" && "$@" "${cmd[@]}" >/dev/null)
      local end=${EPOCHREALTIME/./}
      [ "$k" -ge 3 ] && echo $(((end - start) / 1000)).$(((end - start) % 1000 / 100)) >>"$WORK/t-$name"
    done
  done
  echo "$(median <"$WORK/t-a") $(median <"$WORK/t-u")${PACK2:+ $(median <"$WORK/t-u2")}"
}

# peak PREFIX... -- COMMAND...: the largest peak resident memory of 3 runs, in KiB.
peak() {
  local prefix=()
  while [ "$1" != -- ]; do prefix+=("$1"); shift; done
  shift
  local k most=0 kib
  for k in 1 2 3; do
    $CLEAR_A && $CLEAR_U
    (cd "$WORK/a" && /usr/bin/time -f %M -o "$WORK/rss" "${prefix[@]}" "$@" >/dev/null)
    kib=$(cat "$WORK/rss")
    [ "$kib" -gt "$most" ] && most=$kib
  done
  echo "$most"
}

report() {
  local label=$1
  shift
  local t
  read -r -a t <<<"$(times "$@")"
  local ra ru
  ra=$(peak "$@" -- "${A_CMD[@]}")
  ru=$(peak "$@" -- "${U_CMD[@]}")
  printf '%-22s torvex -A %7s ms %6s KiB   unpack %7s ms %6s KiB   unpack / -A %s\n' "$label" \
    "${t[0]}" "$ra" "${t[1]}" "$ru" "$(awk -v u="${t[1]}" -v a="${t[0]}" 'BEGIN {printf "%.2f", u / a}')"
  if [ -n "$PACK2" ]; then
    printf '%-22s second build: unpack %7s ms, unpack / -A %s\n' "" "${t[2]}" \
      "$(awk -v u="${t[2]}" -v a="${t[0]}" 'BEGIN {printf "%.2f", u / a}')"
  fi
}

echo "== medians of $RUNS runs$(command -v hyperfine >/dev/null && echo ' (hyperfine -N, 3 runs of each at a time)'); peak memory the largest of 3 runs"
report "$(nproc) processors"
report "2 (taskset -c 0,1)" taskset -c 0,1
$CLEAR_A && $CLEAR_U
(cd "$WORK/a" && "${A_CMD[@]}" >/dev/null)
"${U_CMD[@]}" >/dev/null
echo "== torvex -A writes $(du -sb "$WORK/a" | cut -f1) bytes in $(find "$WORK/a" -type f | wc -l) files;" \
  "unpack $(du -sb "$WORK/u/MIXED" | cut -f1) bytes in $(find "$WORK/u/MIXED" -type f | wc -l) files," \
  "$(cat "$WORK"/u/MIXED/*.png | wc -c) of them in PNG files"
