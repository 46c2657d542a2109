#!/usr/bin/env bash
# torvex-pack unpack against torvex -A over the archive of mixed pictures
# (`torvex_make_inputs picture-archive`: ENTRIES entries, a third raw images of 320 x 224, a
# third 8-bit BMP entries of 320 x 240, a third 64 KiB of text), on all processors and under
# `taskset -c 0,1` (or the two processors TWO names):
#
#   - wall times, medians of RUNS runs, the commands taking turns (through hyperfine -N
#     where it is installed), every run's outputs removed before it;
#   - the peak resident memory of each command (/usr/bin/time -v, the largest of 3 runs);
#   - the size of what each writes.
#
#   bench/unpack_mixed.sh [ENTRIES] [RUNS] [OTHER_TORVEX_PACK...]
#                                            (default 400 entries, 21 runs)
#
# Other torvex-pack binaries (another build's, before a change) are measured beside this
# build's, over the same archive in the same turns. BUILD names the build folder; TWO names
# the two processors of the second measure (default 0,1).
set -euo pipefail

ENTRIES=${1:-400}
RUNS=${2:-21}
shift $(($# < 2 ? $# : 2))
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
cmake -S "$ROOT" -B "$BUILD" -DTORVEX_BUILD_BENCH=ON -DTORVEX_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target torvex torvex-pack torvex_make_inputs >/dev/null
PACKS=("$BUILD/torvex-pack" "$@")
WORK=$(mktemp -d "${TMPDIR:-/var/tmp}/torvex-unpack-mixed.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/a" "$WORK/u"

"$BUILD/bench/torvex_make_inputs" picture-archive "$WORK/MIXED.ARC" "$ENTRIES" >"$WORK/stats"
echo "== $(tr '\n' ' ' <"$WORK/stats")"

# The commands measured: torvex -A first, then each torvex-pack's unpack.
COMMANDS=("$BUILD/torvex $WORK/MIXED.ARC -A")
for pack in "${PACKS[@]}"; do COMMANDS+=("$pack unpack $WORK/MIXED.ARC -o $WORK/u/MIXED"); done
CLEAR_A="find $WORK/a -mindepth 1 -delete"
CLEAR_U="rm -rf $WORK/u/MIXED"
clear_outputs() { $CLEAR_A && $CLEAR_U; }

median() { sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]}'; }

# times PREFIX...: the median wall time in milliseconds of each command, in order, every
# command run under PREFIX (taskset, or nothing). The commands take turns, 3 runs of each
# at a time, so that a change in the machine's load touches them alike.
times() {
  local round k
  if command -v hyperfine >/dev/null; then
    local args=(-N -w 1 -r 3 -p "$CLEAR_A" "${COMMANDS[0]}")
    for ((k = 1; k < ${#COMMANDS[@]}; ++k)); do args+=(-p "$CLEAR_U" "${COMMANDS[k]}"); done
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
  rm -f "$WORK"/t-*
  for ((round = 0; round < (RUNS + 2) / 3 + 1; ++round)); do
    for ((k = 0; k < ${#COMMANDS[@]}; ++k)); do
      local run
      for run in 1 2 3; do
        clear_outputs
        local start=${EPOCHREALTIME/./}
        # shellcheck disable=SC2086 # the command's words
        (cd "$WORK/a" && "$@" ${COMMANDS[k]} >/dev/null)
        local end=${EPOCHREALTIME/./}
        # The first round warms up.
        [ "$round" -gt 0 ] && echo $(((end - start) / 1000)).$(((end - start) % 1000 / 100)) >>"$WORK/t-$k"
      done
    done
  done
  local line=""
  for ((k = 0; k < ${#COMMANDS[@]}; ++k)); do line+="$(median <"$WORK/t-$k") "; done
  echo "$line"
}

# peak PREFIX...: the largest peak resident memory of 3 runs of each command, in KiB, in order.
peak() {
  local k run line=""
  for ((k = 0; k < ${#COMMANDS[@]}; ++k)); do
    local most=0 kib
    for run in 1 2 3; do
      clear_outputs
      # shellcheck disable=SC2086 # the command's words
      (cd "$WORK/a" && /usr/bin/time -f %M -o "$WORK/rss" "$@" ${COMMANDS[k]} >/dev/null)
      kib=$(cat "$WORK/rss")
      [ "$kib" -gt "$most" ] && most=$kib
    done
    line+="$most "
  done
  echo "$line"
}

report() {
  local label=$1
  shift
  local t m k
  read -r -a t <<<"$(times "$@")"
  read -r -a m <<<"$(peak "$@")"
  echo "-- $label"
  printf '   %-52s %8s ms %7s KiB\n' "torvex -A" "${t[0]}" "${m[0]}"
  for ((k = 1; k < ${#COMMANDS[@]}; ++k)); do
    printf '   %-52s %8s ms %7s KiB   %s x torvex -A\n' "${PACKS[k - 1]/#$ROOT\//} unpack" "${t[k]}" "${m[k]}" \
      "$(awk -v u="${t[k]}" -v a="${t[0]}" 'BEGIN {printf "%.2f", u / a}')"
  done
}

echo "== medians of $RUNS runs$(command -v hyperfine >/dev/null && echo ' (hyperfine -N)'), 3 runs of each command at a time;" \
  "peak memory the largest of 3 runs; load average $(cut -d' ' -f1-3 /proc/loadavg)"
report "$(nproc) processors"
TWO=${TWO:-0,1}
report "2 processors (taskset -c $TWO)" taskset -c "$TWO"
clear_outputs
# shellcheck disable=SC2086
(cd "$WORK/a" && ${COMMANDS[0]} >/dev/null)
# shellcheck disable=SC2086
${COMMANDS[1]} >/dev/null
echo "== torvex -A writes $(du -sb "$WORK/a" | cut -f1) bytes in $(find "$WORK/a" -type f | wc -l) files;" \
  "unpack $(du -sb "$WORK/u/MIXED" | cut -f1) bytes in $(find "$WORK/u/MIXED" -type f | wc -l) files," \
  "$(cat "$WORK"/u/MIXED/*.png | wc -c) of them in PNG files; load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
