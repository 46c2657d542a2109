#!/usr/bin/env bash
# repack DISCFOLDER --patch over a Mode 1 .bin with its sheet (genisoimage's volume of one
# file of random bytes and a text, made raw by the tests' torvex_disc_tool), the text edited:
# repack alone against repack writing a BPS and a PPF patch, each patch applied and checked
# against the new image. Peak resident memory (/usr/bin/time -v) at two image sizes, which
# must stay the same.
#
#   bench/disc_patch.sh [MIB...] [RUNS]     (default 150 and 600 MiB of data, 3 runs)
#   BUILD=build bench/disc_patch.sh         (a build made with -DTORVEX_BUILD_TESTS=ON)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
SIZES=${SIZES:-"150 600"}
RUNS=${RUNS:-3}
PACK=$BUILD/torvex-pack
TOOL=$BUILD/tests/torvex_disc_tool
WORK=$(mktemp -d "${TMPDIR:-/var/tmp}/torvex-disc-patch.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

measure() {
  local start=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$WORK/time" "$@" >/dev/null 2>&1
  local end=$EPOCHREALTIME
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}') $(cat "$WORK/time")"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
report() {
  printf '%-34s %8s s  %8s KiB peak\n' "$1" "$(cut -d" " -f1 "$2" | median)" \
    "$(cut -d" " -f2 "$2" | sort -n | tail -1)"
}

for MIB in $SIZES; do
  rm -rf "$WORK/d" && mkdir -p "$WORK/d/src" && cd "$WORK/d"
  head -c $((MIB * 1048576)) /dev/urandom >src/DATA.BIN
  { head -c 3000 /dev/zero | tr '\0' a; echo end; } >src/README.TXT
  genisoimage -quiet -o GAME.iso src
  "$TOOL" raw mode1 GAME.iso GAME.bin
  printf 'FILE "GAME.bin" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n' >GAME.cue
  rm -rf src GAME.iso && "$PACK" unpack GAME.cue -o out >/dev/null
  printf 'edited by the bench\n' >out/README.TXT
  rm -f plain bps ppf
  for k in $(seq "$RUNS"); do
    measure "$PACK" repack out -o NEW.cue >>plain
    measure "$PACK" repack out -o NEW.cue --patch P.bps >>bps
    measure "$PACK" repack out -o NEW.cue --patch P.ppf >>ppf
  done
  echo "Mode 1 .bin of $(stat -c %s GAME.bin) bytes ($MIB MiB of data), README.TXT edited:"
  report "repack" plain
  report "repack --patch P.bps" bps
  report "repack --patch P.ppf" ppf
  for p in P.bps P.ppf; do
    "$PACK" apply "$p" GAME.bin -o CHECK.bin >/dev/null && cmp CHECK.bin NEW.bin && rm CHECK.bin
    echo "  $p: $(stat -c %s "$p") bytes, applied: NEW.bin byte for byte; $(cmp -l GAME.bin NEW.bin | wc -l) bytes differ"
  done
  cd "$WORK"
done
