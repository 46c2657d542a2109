#!/usr/bin/env bash
# torvex-pack patch side by side with xdelta3 -e -9 -S none over three pairs of files:
#
#   - relayout: an archive and its repack --relayout after one entry was edited (the entries
#     behind it moved, the edited one recoded);
#   - scattered: a file of BIG_MIB MiB of noise and a copy with bytes changed, runs inserted
#     and runs deleted all over it;
#   - reordered: two builds of the same files, in opposite orders;
#   - disc: a raw Mode 1 image (.bin and .cue) of a volume holding the archive, MOVIES
#     files of 24 MiB of noise and 300 texts, and its repack after one picture of the
#     archive was edited in the unpacked folder.
#
# For each: both patches' sizes, the median wall time of RUNS runs and the peak resident
# memory (/usr/bin/time), every patch checked by applying it (torvex-pack apply, xdelta3 -d).
#
#   bench/patch_diff.sh [ARCHIVE_DECODED_BYTES] [BIG_MIB] [RUNS] [MOVIES]   (default 64 MiB, 128, 3, 6)
set -euo pipefail

SIZE=${1:-67108864}
BIG=${2:-128}
RUNS=${3:-3}
MOVIES=${4:-6}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
for tool in xdelta3 genisoimage; do command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 1; }; done
cmake -S "$ROOT" -B "$BUILD" -DTORVEX_BUILD_BENCH=ON -DTORVEX_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j4 --target torvex-pack torvex_make_inputs torvex_make_disc >/dev/null
PACK=$BUILD/torvex-pack
WORK=$(mktemp -d "${TMPDIR:-/var/tmp}/torvex-patch-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

# The relayout pair: one entry's data grown and changed in its middle, then repacked.
"$BUILD/bench/torvex_make_inputs" archive BENCH.ARC "$SIZE" >/dev/null
"$PACK" unpack BENCH.ARC >/dev/null
edited=$(ls -S BENCH/*.BIN | sed -n 5p)
python3 - "$edited" <<'PY'
import sys
path = sys.argv[1]
b = bytearray(open(path, 'rb').read())
b[len(b) // 2:len(b) // 2 + 64] = b'EDITED' * 10 + b'EDIT'
b += b'appended' * 700
open(path, 'wb').write(b)
PY
"$PACK" repack BENCH -o RELAID.ARC --relayout >/dev/null

# The disc pair: the archive as it was made, among other files, on a raw image; one of its
# pictures edited through the unpacked folder and the image repacked.
mkdir -p ROOT/MOVIES ROOT/TEXT
cp BENCH.ARC ROOT/
python3 - "$MOVIES" <<'PY'
import random, sys
random.seed(650)
for k in range(int(sys.argv[1])):
    open(f'ROOT/MOVIES/MOVIE{k}.STR', 'wb').write(random.randbytes(24 << 20))
words = 'the quick brown fox jumps over a lazy dog and runs into the dark forest'.split()
for k in range(300):
    text = ' '.join(random.choice(words) for _ in range(random.randrange(200, 3000)))
    open(f'ROOT/TEXT/TEXT{k:03d}.TXT', 'w').write(text + '\n')
PY
genisoimage -quiet -o DISC.ISO ROOT
"$BUILD/bench/torvex_make_disc" DISC.ISO DISC.bin DISC.cue 0 >/dev/null
rm -rf ROOT DISC.ISO
"$PACK" unpack DISC.cue -o DISCDIR >/dev/null
/usr/bin/python3 - <<'PY'
from PIL import Image
import glob, os
path = sorted(glob.glob('DISCDIR/BENCH.ARC.unpacked/*.png'), key=os.path.getsize)[-10]
picture = Image.open(path)
w, h = picture.size
px = picture.load()
for y in range(h // 3, h // 3 + 24):
    for x in range(w // 4, w // 4 + 40):
        px[x, y] = (px[x, y] + 7) % 256
picture.save(path)
PY
"$PACK" repack DISCDIR -o NEW.cue >/dev/null
rm -rf DISCDIR

# The reordered pair: every data file of the folder, built in one order and in the other.
"$PACK" build FORWARD.ARC $(ls BENCH/*.BIN | sort) >/dev/null
"$PACK" build BACKWARD.ARC $(ls BENCH/*.BIN | sort -r) >/dev/null

# The scattered pair: a byte changed every few KiB, and runs inserted and deleted.
python3 - "$BIG" <<'PY'
import random, sys
random.seed(2027)
size = int(sys.argv[1]) << 20
a = bytearray(random.randbytes(size))
open('BIG.BIN', 'wb').write(a)
b = bytearray(a)
for _ in range(size // 65536):
    at = random.randrange(len(b))
    b[at] ^= 0x5A
for _ in range(200):
    at = random.randrange(len(b))
    if random.random() < 0.5:
        b[at:at] = random.randbytes(random.randrange(1, 4096))
    else:
        del b[at:at + random.randrange(1, 4096)]
open('BIG_EDITED.BIN', 'wb').write(b)
PY

# Seconds (wall) and peak kilobytes of one run of the command, as "seconds kilobytes".
measure() {
  local start=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o time.txt "$@" >/dev/null 2>&1
  local end=$EPOCHREALTIME
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}') $(cat time.txt)"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

printf '%-10s %12s %12s | %11s %8s %9s | %11s %8s %9s\n' pair original new \
  "torvex-pack" seconds "peak MiB" xdelta3 seconds "peak MiB"
for pair in "relayout BENCH.ARC RELAID.ARC" "scattered BIG.BIN BIG_EDITED.BIN" "reordered FORWARD.ARC BACKWARD.ARC" \
  "disc DISC.bin NEW.bin"; do
  set -- $pair
  rm -f ours.txt theirs.txt
  for k in $(seq "$RUNS"); do
    rm -f P.BPS P.XD
    measure "$PACK" patch "$2" "$3" -o P.BPS >>ours.txt
    measure xdelta3 -e -9 -S none -f -s "$2" "$3" P.XD >>theirs.txt
  done
  "$PACK" apply P.BPS "$2" -o OUT.BIN >/dev/null && cmp -s OUT.BIN "$3" || { echo "$1: the BPS patch does not give back $3"; exit 1; }
  rm -f OUT.BIN
  xdelta3 -d -f -s "$2" P.XD OUT.BIN && cmp -s OUT.BIN "$3" || { echo "$1: the xdelta3 patch does not give back $3"; exit 1; }
  rm -f OUT.BIN
  peak() { cut -d' ' -f2 "$1" | sort -n | tail -1 | awk '{printf "%.1f", $1 / 1024}'; }
  printf '%-10s %12s %12s | %11s %8s %9s | %11s %8s %9s\n' "$1" "$(wc -c <"$2")" "$(wc -c <"$3")" \
    "$(wc -c <P.BPS)" "$(cut -d' ' -f1 ours.txt | median)" "$(peak ours.txt)" \
    "$(wc -c <P.XD)" "$(cut -d' ' -f1 theirs.txt | median)" "$(peak theirs.txt)"
done
