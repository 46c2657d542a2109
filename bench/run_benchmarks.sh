#!/usr/bin/env bash
# Whole-process figures for torvex, each measured side by side with its yardstick in one run:
#
#   - torvex -X over an archive of mixed entries (64 MiB of output, and 1 GiB) against the
#     classic getc/putc decoder over the same coded bytes (bench/classic_extract.cpp, which
#     writes the same files) and against dd writing as many bytes, from /dev/zero and as a
#     copy of the decoded bytes;
#   - the same archive under -A (raw image entries converted through the temporary
#     directory) against -X;
#   - a BMP sequence of 2,000 members of 320 x 240 under -A -R against -X over an archive
#     that decodes to as many bytes as that conversion writes;
#   - torvex -X over an archive of as many entries of one byte each: what the entries' own
#     files cost (naming, backup check, work file, rename), apart from their bytes;
#   - torvex -X over the same 64 MiB of mixed bytes as one entry (one output file, so that
#     the decoding is the whole of the work) against dd writing 64 MiB to a fresh file and
#     against the classic decoder;
#   - the decoder alone in memory, pinned to one core (bench/decode_speed.cpp): beside the
#     classic decoder, a plain copy of its output and a branch-free uniform-path decoder;
#   - the peak resident memory of every run (/usr/bin/time -v's "Maximum resident set size");
#   - instructions per output byte under callgrind for -X and the classic decoder, over a
#     smaller archive of the same mix (8 MiB of output: callgrind runs some 50 times slower).
#
# Wall times are medians of several runs; the runs of the commands compared go in turns, so
# that a change in the machine's load touches all of them alike. Every output is removed
# right after its run (before the system writes it back), and neither that nor the sync
# behind it is part of any time.
#
#   bench/run_benchmarks.sh [--runs N] [--big-runs N] [--no-1g] [--no-callgrind] [--dir DIR]
#
# The inputs are made by bench/make_inputs.cpp; the working directory (under --dir, $TMPDIR,
# /var/tmp or the build directory, the first on a disk with room) is removed at the end.
set -euo pipefail

RUNS=7
BIG_RUNS=5
WITH_1G=1
WITH_CALLGRIND=1
PARENT=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS=$2; shift 2 ;;
    --big-runs) BIG_RUNS=$2; shift 2 ;;
    --no-1g) WITH_1G=0; shift ;;
    --no-callgrind) WITH_CALLGRIND=0; shift ;;
    --dir) PARENT=$2; shift 2 ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d'; exit 2 ;;
  esac
done

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
echo "== Building (Release) in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DTORVEX_BUILD_BENCH=ON -DTORVEX_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target torvex torvex_make_inputs torvex_classic torvex_decode_speed >/dev/null
TORVEX=$BUILD/torvex
MAKE_INPUTS=$BUILD/bench/torvex_make_inputs
CLASSIC=$BUILD/bench/torvex_classic
TIME=/usr/bin/time
if [ ! -x "$TIME" ]; then
  echo "GNU time is missing: apt-get install time" >&2
  exit 1
fi

# ---- Where the large files go ----

MIB=$((1 << 20))
NEED_MIB=1500
[ "$WITH_1G" = 1 ] && NEED_MIB=4000
echo "== Free space (the 1 GiB case needs about 4 GiB)"
df -h /work /tmp 2>/dev/null || df -h /tmp
WORK=""
for candidate in "$PARENT" "${TMPDIR:-}" /tmp /var/tmp "$BUILD"; do
  [ -n "$candidate" ] && [ -d "$candidate" ] && [ -w "$candidate" ] || continue
  fstype=$(stat -f -c %T "$candidate")
  avail=$(df -Pm "$candidate" | awk 'NR == 2 { print $4 }')
  if [ "$fstype" = tmpfs ] || [ "$fstype" = ramfs ]; then
    echo "   $candidate is $fstype: not used (the figures are for a disk)"
    continue
  fi
  if [ "$avail" -lt "$NEED_MIB" ]; then
    echo "   $candidate has only $avail MiB free"
    continue
  fi
  WORK=$(mktemp -d "$candidate/torvex-bench.XXXXXX")
  break
done
if [ -z "$WORK" ]; then
  echo "No disk location with $NEED_MIB MiB free; give one with --dir" >&2
  exit 1
fi
cleanup() { rm -rf "$WORK"; }
trap cleanup EXIT
trap 'exit 130' INT TERM
echo "   working in $WORK ($(stat -f -c %T "$WORK"))"
OUT=$WORK/out
export TMP=$WORK/tmp
unset TEMP
mkdir -p "$OUT" "$TMP"

# ---- Inputs ----

# make_archive DIR DECODED_BYTES [KIND]: DIR/BENCH.ARC (KIND archive, the default, or
# one-entry-archive), and its figures as DIR/stats (name=value).
make_archive() {
  mkdir -p "$1"
  "$MAKE_INPUTS" "${3:-archive}" "$1/BENCH.ARC" "$2" >"$1/stats"
}
stat_of() { sed -n "s/^$2=//p" "$1/stats"; }

echo "== Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== Making the inputs"
make_archive "$WORK/a64" $((64 * MIB))
make_archive "$WORK/one64" $((64 * MIB)) one-entry-archive
"$MAKE_INPUTS" bmp-sequence "$WORK/SEQUENCE.BIN" 2000 320 240 >"$WORK/seq.stats"
SEQ_BYTES=$(sed -n 's/^output_bytes=//p' "$WORK/seq.stats")
make_archive "$WORK/same" "$SEQ_BYTES"
[ "$WITH_CALLGRIND" = 1 ] && make_archive "$WORK/a8" $((8 * MIB))
[ "$WITH_1G" = 1 ] && make_archive "$WORK/a1g" $((1024 * MIB))
for dir in "$WORK"/a64 "$WORK"/a1g; do
  [ -d "$dir" ] || continue
  echo "   $(basename "$dir")/BENCH.ARC: $(stat_of "$dir" entries) entries," \
    "$(stat_of "$dir" file_bytes) bytes, decoding to $(stat_of "$dir" decoded_bytes) bytes;" \
    "$(stat_of "$dir" raw_image_entries) raw images of $(stat_of "$dir" raw_image_bytes) bytes" \
    "($(stat_of "$dir" bmp_bytes) bytes as BMP files under -A)"
done
echo "   SEQUENCE.BIN: 2000 members of 320 x 240, $(stat -c %s "$WORK/SEQUENCE.BIN") bytes;" \
  "-A -R writes $SEQ_BYTES bytes"
sync

# ---- Running and timing ----

# The command of a case, in CMD; it runs in $OUT.
set_command() {
  local name=$1
  local dir=${name#*:}
  case "${name%%:*}" in
    X) CMD=("$TORVEX" "$WORK/$dir/BENCH.ARC" -X) ;;
    A) CMD=("$TORVEX" "$WORK/$dir/BENCH.ARC" -A) ;;
    AR) CMD=("$TORVEX" "$WORK/SEQUENCE.BIN" -A -R) ;;
    classic) CMD=("$CLASSIC" "$WORK/$dir/BENCH.ARC" . BENCH) ;;
    ddzero) CMD=(dd if=/dev/zero of=dd.out bs=1M count=$(($(stat_of "$WORK/$dir" decoded_bytes) / MIB)) status=none) ;;
    ddcopy) CMD=(dd if="$WORK/$dir/DECODED.BIN" of=dd.out bs=1M status=none) ;;
  esac
}

# Removes the last run's outputs. The sync lets the file system finish with the removal
# (its journal, and the discards of a disk mounted with them) before the next run starts,
# which would otherwise pay for it.
fresh_outputs() {
  rm -rf "$OUT" "$TMP"
  sync
  mkdir -p "$OUT" "$TMP"
}

# Puts the machine in the same state before every timed run. On a virtual machine that
# hands memory it finds idle back to its host (this one does), pages that have lain free
# for a few seconds cost a fault in the host when used again: a run that writes 1 GiB then
# takes several times as long, depending only on how long the machine idled before it. So
# every run starts with as many recently freed pages as it will write (a file of that size
# written and removed), and with its inputs read once.
warm_up() {
  local mib
  case "${1#*:}" in
    a1g) mib=1800 ;;
    seq | same) mib=400 ;;
    *) mib=200 ;;
  esac
  dd if=/dev/zero of="$WORK/warm" bs=1M count=$mib status=none
  rm -f "$WORK/warm"
  local input
  for input in "${CMD[@]}"; do
    case "$input" in
      "$WORK"/*) [ -f "$input" ] && cat "$input" >/dev/null ;;
      if="$WORK"/*) cat "${input#if=}" >/dev/null ;;
    esac
  done
  sync
}

# Runs a case once and prints its wall time in microseconds.
time_case() {
  set_command "$1"
  fresh_outputs
  warm_up "$1"
  local start=${EPOCHREALTIME/./}
  (cd "$OUT" && exec "${CMD[@]}" </dev/null >/dev/null)
  local end=${EPOCHREALTIME/./}
  fresh_outputs
  echo $((end - start))
}

declare -A TIMES RSS
# measure RUNS CASE...: the cases in turns, RUNS rounds.
measure() {
  local runs=$1
  shift
  local round name
  for ((round = 1; round <= runs; ++round)); do
    for name in "$@"; do
      TIMES[$name]+=" $(time_case "$name")"
    done
  done
  for name in "$@"; do
    set_command "$name"
    fresh_outputs
    (cd "$OUT" && exec "$TIME" -v -o "$WORK/time.txt" "${CMD[@]}" </dev/null >/dev/null)
    RSS[$name]=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time.txt")
    fresh_outputs
  done
}

# Median wall time in milliseconds.
ms() { tr ' ' '\n' <<<"${TIMES[$1]}" | sed '/^$/d' | sort -n | awk '{ t[NR] = $1 } END { printf "%.1f", t[int((NR + 1) / 2)] / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Checks that torvex -X writes exactly what the classic decoder writes, and keeps the
# decoded bytes in DIR/DECODED.BIN for dd to copy.
check_and_keep_decoded() {
  local dir=$WORK/$1
  fresh_outputs
  mkdir -p "$WORK/classic"
  (cd "$OUT" && "$TORVEX" "$dir/BENCH.ARC" -X </dev/null >/dev/null)
  "$CLASSIC" "$dir/BENCH.ARC" "$WORK/classic" BENCH
  if ! diff -rq "$OUT" "$WORK/classic" >/dev/null; then
    echo "torvex -X and the classic decoder differ over $1/BENCH.ARC" >&2
    exit 1
  fi
  rm -rf "$WORK/classic"
  (cd "$OUT" && ls | sort -t_ -k2 -n | xargs cat) >"$dir/DECODED.BIN"
  fresh_outputs
  if [ "$(stat -c %s "$dir/DECODED.BIN")" != "$(stat_of "$dir" decoded_bytes)" ]; then
    echo "the -X outputs of $1/BENCH.ARC do not add up to its decoded size" >&2
    exit 1
  fi
}

ROWS=()
row() { ROWS+=("$(printf '%-46s %12s %12s %8s  %-10s %s' "$@")"); }
verdict() { awk -v r="$1" -v op="$2" -v t="$3" 'BEGIN { print ((op == ">=" ? r >= t : r <= t) ? "met" : "NOT MET") }'; }

# The archive figures for one size.
archive_figures() {
  local dir=$1 runs=$2 label=$3
  echo "== $label archive: checking -X against the classic decoder"
  check_and_keep_decoded "$dir"
  mkdir -p "$WORK/${dir}one"
  "$MAKE_INPUTS" one-byte-entries "$WORK/${dir}one/BENCH.ARC" "$(stat_of "$WORK/$dir" entries)"
  echo "== $label archive: $runs rounds of -X, -A, classic, dd, -X over one-byte entries"
  measure "$runs" "X:$dir" "A:$dir" "classic:$dir" "ddzero:$dir" "ddcopy:$dir" "X:${dir}one"
  rm -rf "$WORK/$dir/DECODED.BIN" "$WORK/${dir}one"
  local x a c z k e
  x=$(ms "X:$dir") a=$(ms "A:$dir") c=$(ms "classic:$dir") z=$(ms "ddzero:$dir") k=$(ms "ddcopy:$dir")
  e=$(ms "X:${dir}one")
  local r
  r=$(ratio "$c" "$x"); row "$label: classic / -X (wall)" "$x ms" "$c ms" "$r" ">= 3" "$(verdict "$r" ">=" 3)"
  r=$(ratio "$x" "$z"); row "$label: -X / dd from /dev/zero" "$x ms" "$z ms" "$r" "<= 2.5" "$(verdict "$r" "<=" 2.5)"
  r=$(ratio "$x" "$k"); row "$label: -X / dd copying the decoded bytes" "$x ms" "$k ms" "$r" "<= 2.5" "$(verdict "$r" "<=" 2.5)"
  r=$(ratio "$a" "$x"); row "$label: -A / -X" "$a ms" "$x ms" "$r" "<= 1.5" "$(verdict "$r" "<=" 1.5)"
  r=$(ratio "$e" "$z"); row "$label: -X, entries of 1 byte / dd /dev/zero" "$e ms" "$z ms" "$r" "" "(the entries' files alone)"
  local bytes
  bytes=$(awk -v x="$x" -v e="$e" 'BEGIN { printf "%.1f", x - e }')
  r=$(ratio "$bytes" "$z"); row "$label: -X less that / dd /dev/zero" "$bytes ms" "$z ms" "$r" "" "(the bytes alone)"
}

archive_figures a64 "$RUNS" "64 MiB"

echo "== 64 MiB in one entry: checking -X against the classic decoder"
check_and_keep_decoded one64
rm -f "$WORK/one64/DECODED.BIN"
echo "== 64 MiB in one entry: $RUNS rounds of -X, classic, dd"
measure "$RUNS" "X:one64" "classic:one64" "ddzero:one64"
ONE_X=$(ms "X:one64")
ONE_C=$(ms "classic:one64")
ONE_Z=$(ms "ddzero:one64")
R=$(ratio "$ONE_X" "$ONE_Z")
row "64 MiB, one entry: -X / dd from /dev/zero" "$ONE_X ms" "$ONE_Z ms" "$R" "<= 1.6" "$(verdict "$R" "<=" 1.6)"
R=$(ratio "$ONE_C" "$ONE_X")
row "64 MiB, one entry: classic / -X (wall)" "$ONE_X ms" "$ONE_C ms" "$R" ">= 4" "$(verdict "$R" ">=" 4)"

# The decoder alone, on the last processor this process may use.
CORE=$(taskset -cp $$ | sed 's/.*: //; s/.*[,-]//')
echo "== The decoder alone in memory, on processor $CORE"
DECODE_SPEED=$(taskset -c "$CORE" "$BUILD/bench/torvex_decode_speed" --rounds 9)
echo "== BMP sequence: $RUNS rounds of -A -R and of -X over as many bytes"
measure "$RUNS" "AR:seq" "X:same"
SEQ_T=$(ms "AR:seq")
SAME_T=$(ms "X:same")
R=$(ratio "$SEQ_T" "$SAME_T")
row "BMP sequence -A -R / -X of as many bytes" "$SEQ_T ms" "$SAME_T ms" "$R" "<= 2" "$(verdict "$R" "<=" 2)"
if [ "$WITH_1G" = 1 ]; then
  archive_figures a1g "$BIG_RUNS" "1 GiB"
fi

if [ "$WITH_CALLGRIND" = 1 ]; then
  echo "== callgrind over the 8 MiB archive"
  DECODED8=$(stat_of "$WORK/a8" decoded_bytes)
  instructions() {
    fresh_outputs
    (cd "$OUT" && valgrind --tool=callgrind --callgrind-out-file="$WORK/callgrind.out" \
      --log-file="$WORK/callgrind.log" "$@" </dev/null >/dev/null)
    fresh_outputs
    sed -n 's/.*Collected : //p' "$WORK/callgrind.log"
  }
  IX=$(instructions "$TORVEX" "$WORK/a8/BENCH.ARC" -X)
  IC=$(instructions "$CLASSIC" "$WORK/a8/BENCH.ARC" . BENCH)
  PX=$(awk -v i="$IX" -v n="$DECODED8" 'BEGIN { printf "%.2f", i / n }')
  PC=$(awk -v i="$IC" -v n="$DECODED8" 'BEGIN { printf "%.2f", i / n }')
  R=$(ratio "$PC" "$PX")
  row "8 MiB: classic / -X, instructions per byte" "$PX" "$PC" "$R" ">= 3" "$(verdict "$R" ">=" 3)"
fi

echo
echo "== Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== Figures (medians of the wall times; ratio = the first over the second or as named)"
printf '%-46s %12s %12s %8s  %-10s %s\n' "figure" "measured" "against" "ratio" "target" ""
printf '%s\n' "${ROWS[@]}"

echo
echo "== The decoder alone in memory (least of 9 rounds; MB = 10^6 bytes)"
echo "$DECODE_SPEED"

echo
echo "== Peak resident memory (target: under 8 MiB = 8192 KiB)"
for name in "${!RSS[@]}"; do
  printf '%-16s %8s KiB  %s\n' "$name" "${RSS[$name]}" \
    "$([ "${RSS[$name]}" -lt 8192 ] && echo met || echo 'NOT MET')"
done | sort

if [ "$WITH_1G" = 1 ]; then
  echo
  echo "== Growth from 64 MiB to 1 GiB of output (16 times the bytes)"
  for kind in X A classic ddzero ddcopy; do
    printf '%-24s %10s ms -> %10s ms   x %s\n' "$kind" "$(ms "$kind:a64")" "$(ms "$kind:a1g")" \
      "$(ratio "$(ms "$kind:a1g")" "$(ms "$kind:a64")")"
  done
  printf '%-24s %10s ms -> %10s ms   x %s   (%s -> %s entries)\n' "X, entries of 1 byte" \
    "$(ms "X:a64one")" "$(ms "X:a1gone")" "$(ratio "$(ms "X:a1gone")" "$(ms "X:a64one")")" \
    "$(stat_of "$WORK/a64" entries)" "$(stat_of "$WORK/a1g" entries)"
fi
echo
echo "All times: medians of $RUNS runs ($BIG_RUNS for 1 GiB); every run's times in microseconds:"
for name in "${!TIMES[@]}"; do printf '  %-14s%s\n' "$name" "${TIMES[$name]}"; done | sort
