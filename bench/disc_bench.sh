#!/usr/bin/env bash
# torvex-pack list, unpack and repack over a generated CD image of about SIZE_MB megabytes
# (raw Mode 1 .bin + .cue: a data track holding an archive of 2,000 entries, BMP sequences,
# a few thousand small files and a few large ones, then an audio track), each measured side
# by side with its yardstick, every command pinned to processors 2-14:
#
#   - list, against its goal of 0.1 s;
#   - unpack, against taking the same files off the image with the independent tools
#     (bchunk to an .iso, osirrox -extract of the whole volume, torvex-pack unpack of each
#     file torvex reads), timed as a whole;
#   - repack with one picture of the archive edited (Pillow, in GAME.ARC.unpacked/), against
#     cp of the image; whether each moved the bytes through copy_file_range (strace -c);
#   - the peak resident memory of every run (/usr/bin/time -v).
#
# Wall times are medians of RUNS runs, the commands taking turns.
#
#   bench/disc_bench.sh [SIZE_MB] [RUNS]     (default 650 MB, 3 runs)
set -euo pipefail

SIZE_MB=${1:-650}
RUNS=${2:-3}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
PIN=(taskset -c 2-14)
cmake -S "$ROOT" -B "$BUILD" -DTORVEX_BUILD_BENCH=ON -DTORVEX_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
"${PIN[@]}" cmake --build "$BUILD" -j12 --target torvex-pack torvex_make_inputs torvex_make_disc >/dev/null
PACK=${PACK:-$BUILD/torvex-pack}  # PACK=... measures another build beside the same image
WORK=$(mktemp -d "${TMPDIR:-/var/tmp}/torvex-disc-bench.XXXXXX")
# KEEP=1 leaves the image and the folder behind for a profiler.
[ -n "${KEEP:-}" ] && echo "work folder: $WORK" || trap 'rm -rf "$WORK"' EXIT
for tool in bchunk osirrox genisoimage strace; do
  command -v "$tool" >/dev/null || { echo "disc_bench.sh: $tool is missing (apt-get install bchunk xorriso genisoimage strace)" >&2; exit 1; }
done

# The volume's tree: the archive, 4 BMP sequences, 3,000 small files in 30 folders, and
# large files of noise filling the image to about SIZE_MB.
TREE=$WORK/tree
mkdir -p "$TREE/DATA" "$TREE/MOVIE" "$TREE/BMP"
"$BUILD/bench/torvex_make_inputs" picture-archive "$TREE/DATA/GAME.ARC" 2000 >"$WORK/stats"
for k in 0 1 2 3; do "$BUILD/bench/torvex_make_inputs" bmp-sequence "$TREE/BMP/SEQ$k.BMP" 24 320 240 >/dev/null; done
/usr/bin/python3 - "$TREE" "$SIZE_MB" <<'PY'
import os, random, sys
tree, size_mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(11)
for d in range(30):
    os.makedirs(f"{tree}/SMALL/D{d:02d}", exist_ok=True)
    for f in range(100):
        with open(f"{tree}/SMALL/D{d:02d}/F{f:03d}.DAT", "wb") as out:
            out.write(rng.randbytes(rng.randint(200, 8000)))
used = sum(os.path.getsize(os.path.join(r, f)) for r, _, fs in os.walk(tree) for f in fs)
# The image's raw sectors take 2352 bytes for 2048, and the audio track 10.6 MB.
left = max(0, size_mb * 1000000 * 2048 // 2352 - 10584000 - used)
for k in range(5):
    with open(f"{tree}/MOVIE/LARGE{k}.STR", "wb") as out:
        for _ in range(left // 5 // (1 << 20)):
            out.write(rng.randbytes(1 << 20))
PY
genisoimage -quiet -o "$WORK/GAME.iso" "$TREE"
"$BUILD/bench/torvex_make_disc" "$WORK/GAME.iso" "$WORK/GAME.bin" "$WORK/GAME.cue" 4500 >/dev/null
rm -rf "$WORK/GAME.iso" "$TREE"
echo "== $(wc -c <"$WORK/GAME.bin") bytes of image ($(grep -c TRACK "$WORK/GAME.cue") tracks), archive: $(tr '\n' ' ' <"$WORK/stats")"

# The independent way: the data track as an .iso, the whole volume extracted, and each file
# torvex reads unpacked beside it as torvex-pack unpack lays it out.
cat >"$WORK/independent.sh" <<SH
#!/usr/bin/env bash
set -e
cd "$WORK/i" && bchunk ../GAME.bin ../GAME.cue TRACK >/dev/null
osirrox -indev TRACK01.iso -extract / ref >/dev/null 2>&1
for file in ref/DATA/GAME.ARC ref/BMP/*.BMP; do "$PACK" unpack "\$file" -o "\$file.unpacked" >/dev/null; done
SH
chmod +x "$WORK/independent.sh"

# Seconds (wall, to the millisecond) and peak kilobytes of one run, as "seconds kilobytes".
# The page cache's dirty pages written out first, so that no run pays for the one before.
measure() {
  sync
  local start=$EPOCHREALTIME
  "${PIN[@]}" /usr/bin/time -f "%M" -o "$WORK/time" "$@" >/dev/null 2>"$WORK/errors" || { cat "$WORK/errors" >&2; exit 1; }
  local end=$EPOCHREALTIME
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}') $(tail -1 "$WORK/time")"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

cd "$WORK"
for k in $(seq "$RUNS"); do
  measure "$PACK" list GAME.cue >>list
  rm -rf GAME && measure "$PACK" unpack GAME.cue >>unpack
  rm -rf i && mkdir i && measure "$WORK/independent.sh" >>independent
  rm -f COPY.bin && measure cp GAME.bin COPY.bin >>cp
  # One pixel of the archive's first picture takes another palette index.
  rm -f NEW.bin NEW.cue
  pictures=(GAME/DATA/GAME.ARC.unpacked/*.png)
  picture=${pictures[0]}
  /usr/bin/python3 -c "
from PIL import Image; import sys
p = Image.open(sys.argv[1]); p.load(); v = p.getpixel((0, 0))
p.putpixel((0, 0), (v + 1) % 16 if p.mode == 'P' else tuple((c + 1) % 256 for c in v)); p.save(sys.argv[1])" "$picture"
  measure "$PACK" repack GAME -o NEW.cue >>repack
  cmp -s GAME.bin NEW.bin && { echo "disc_bench.sh: the repacked image is the original" >&2; exit 1; }
done
# Whether cp and repack moved the bytes through copy_file_range.
rm -f COPY.bin && strace -f -c -o "$WORK/cp.strace" cp GAME.bin COPY.bin
rm -f NEW.bin NEW.cue && strace -f -c -o "$WORK/repack.strace" "$PACK" repack GAME -o NEW.cue >/dev/null
calls() { awk -v call="$2" '$NF == call {print $4}' "$WORK/$1.strace" | head -1; }

row() {  # name, file, goal
  printf '%-44s %8s s  %8s KiB peak   %s\n' "$1" "$(cut -d' ' -f1 "$2" | median)" "$(cut -d' ' -f2 "$2" | sort -n | tail -1)" "$3"
}
echo "== medians of $RUNS runs, pinned to processors 2-14"
row "torvex-pack list GAME.cue" list "goal: within 0.1 s, under 64 MiB"
row "torvex-pack unpack GAME.cue" unpack "goal: within 2x of the independent way, under 64 MiB"
row "bchunk + osirrox -extract + unpack of each" independent ""
row "cp of the image" cp ""
row "torvex-pack repack (one picture edited)" repack "goal: within 2x of cp, under 64 MiB"
echo "copy_file_range calls: cp $(calls cp copy_file_range), repack $(calls repack copy_file_range)" \
     "(file system: $(stat -f -c %T "$WORK"))"
