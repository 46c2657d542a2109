#!/usr/bin/env bash
# The manifest's reader under repack: peak resident memory (/usr/bin/time) and wall time of
# `torvex-pack repack` with nothing edited, over
#
#   - the demo's folder, and a folder of 2,000 entries (one byte each) as unpack makes them;
#   - the demo's folder with a manifest of 64 MiB (the most repack reads) whose bulk is a
#     value repack ignores: an array of 33 million numbers, one string of 64 MiB, or 5.7
#     million keys the document does not know.
#
# Each must be taken (the output is the input byte for byte), in memory a small multiple
# of the manifest's size at most. Wall times are medians of RUNS runs.
#
#   bench/manifest_memory.sh [RUNS]     (default 5)
set -euo pipefail

RUNS=${1:-5}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
cmake -S "$ROOT" -B "$BUILD" -DTORVEX_BUILD_BENCH=ON -DTORVEX_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j8 --target torvex-pack torvex_make_inputs >/dev/null
PACK=$BUILD/torvex-pack
WORK=$(mktemp -d "${TMPDIR:-/var/tmp}/torvex-manifest-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

cd "$WORK"
cp "$ROOT/examples/DEMO.ARC" .
"$PACK" unpack DEMO.ARC >/dev/null
"$BUILD/bench/torvex_make_inputs" one-byte-entries MANY.ARC 2000 >/dev/null
"$PACK" unpack MANY.ARC >/dev/null
cp DEMO/torvex-pack.json demo.json
# The hostile manifests: the demo's own fields after 64 MiB of what repack ignores.
python3 - <<'PYTHON'
limit = 64 << 20
demo = open("demo.json").read()
body = demo[1:].lstrip("\n")
head = '{\n  "ignored": ['
open("array.json", "w").write(head + "0," * ((limit - len(head) - len(body) - 4) // 2) + "0],\n" + body)
head = '{\n  "ignored": "'
open("string.json", "w").write(head + "x" * (limit - len(head) - len(body) - 3) + '",\n' + body)
keys, size, k = ["{"], 0, 0
while size < limit - len(body) - 48:
    key = '"k%x":0,' % k
    keys.append(key)
    size += len(key)
    k += 1
open("keys.json", "w").write("".join(keys) + body)
PYTHON

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# FOLDER INPUT MANIFEST LABEL: repack with that manifest in place, RUNS times.
measure() {
  local folder=$1 input=$2 manifest=$3 label=$4 k peak=0
  [ -n "$manifest" ] && cp "$manifest" "$folder/torvex-pack.json"
  rm -f "$WORK/times"
  for k in $(seq "$RUNS"); do
    rm -f NEW.ARC
    /usr/bin/time -f "%e %M" -o "$WORK/time" "$PACK" repack "$folder" -o NEW.ARC >/dev/null
    cmp -s NEW.ARC "$input" || { echo "$label: the output is not the input" >&2; exit 1; }
    cut -d' ' -f1 "$WORK/time" >>"$WORK/times"
    peak=$(( $(cut -d' ' -f2 "$WORK/time") > peak ? $(cut -d' ' -f2 "$WORK/time") : peak ))
  done
  printf '%-44s %10s bytes %8s s %9s KiB peak\n' "$label" "$(wc -c <"$folder/torvex-pack.json")" \
    "$(median <"$WORK/times")" "$peak"
}
measure DEMO DEMO.ARC "" "the demo (3 entries)"
measure MANY MANY.ARC "" "2,000 entries"
measure DEMO DEMO.ARC array.json "64 MiB: an ignored array of 33 M numbers"
measure DEMO DEMO.ARC string.json "64 MiB: an ignored string"
measure DEMO DEMO.ARC keys.json "64 MiB: 5.7 M keys the document ignores"
