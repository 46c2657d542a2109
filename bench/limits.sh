#!/usr/bin/env bash
# The limits of one run, with the real binary: an archive of 100,000 entries, an archive
# with one entry of 1 GiB, a BMP sequence of 10,000 members and a directory of 10,000 raw
# image files. Each is converted under /usr/bin/time -v; the outputs are counted, sized
# and sampled, and the peak resident size and the wall time are printed. The peak must not
# grow with the input: a small run of each kind is measured first for comparison.
#
#   bench/limits.sh [TORVEX_BINARY]     (default: build/torvex, built when missing)
#   LIMITS_DIR=/somewhere bench/limits.sh   (where the 2 GiB of scratch files go)
#
# Everything it writes goes into one scratch directory, removed when the script ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ ! -x /usr/bin/time ]; then
  echo "== installing GNU time"
  apt-get update -qq && apt-get install -y -qq time >/dev/null
fi

binary=${1:-$root/build/torvex}
if [ ! -x "$binary" ]; then
  echo "== building torvex"
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTORVEX_BUILD_TESTS=OFF >/dev/null
  cmake --build build -j"$(nproc)" --target torvex >/dev/null
fi
binary=$(realpath "$binary")

# The scratch directory goes where there is room: LIMITS_DIR, else /tmp, else the tree.
need_kib=$((3 * 1024 * 1024))
base=""
for candidate in ${LIMITS_DIR:-} /tmp "$root"; do
  [ -d "$candidate" ] || continue
  avail=$(df -Pk "$candidate" | awk 'NR == 2 { print $4 }')
  if [ "$avail" -ge "$need_kib" ]; then base=$candidate; break; fi
done
if [ -z "$base" ]; then
  echo "limits: no file system with 3 GiB free (df -h /tmp .)" >&2
  exit 1
fi
scratch=$(mktemp -d "$base/torvex-limits-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
echo "== scratch directory $scratch ($(df -Ph "$base" | awk 'NR == 2 { print $4 }') free)"

g++ -O2 -std=c++20 -Wall -Wextra -I"$root/src" -I"$root/tests" "$root/bench/make_limits.cpp" -o "$scratch/make_limits"
mkdir -p "$scratch/in" "$scratch/small/raw"
echo "== writing the inputs"
"$scratch/make_limits" "$scratch/in"
# The small runs: the first entries, members and files of the big inputs.
head -c $((10 * 2048)) "$scratch/in/MANY.ARC" >"$scratch/small/MANY.ARC"
head -c $((10 * 4096)) "$scratch/in/SEQ.BIN" >"$scratch/small/SEQ.BIN"
cp "$scratch"/in/raw/R000?.BIN "$scratch/small/raw/"
printf 'elfpak\032\000\011\000\000\000\377LIMITS!\n' >"$scratch/small/BIG.ARC"
ls -l "$scratch/in" | sed 's/^/   /'

failures=0
fail() {
  echo "   FAIL: $*"
  failures=$((failures + 1))
}

# run NAME WORKDIR ARGS...: converts in WORKDIR into out/ (TMP: tmp/), prints a table row.
run() {
  local name=$1 workdir=$2
  shift 2
  rm -rf "$workdir/out" "$workdir/tmp"
  mkdir -p "$workdir/out" "$workdir/tmp"
  local status=0
  (cd "$workdir" && TMP=tmp/ /usr/bin/time -v -o "$scratch/time.txt" "$binary" "$@" out/ >"$scratch/console.txt") || status=$?
  local rss wall
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$scratch/time.txt")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$scratch/time.txt")
  printf '   %-34s status %3d   peak RSS %6d KiB   wall %s\n' "$name" "$status" "$rss" "$wall"
  [ "$status" -eq 0 ] || fail "$name: exit status $status"
  [ -z "$(ls "$workdir/tmp")" ] || fail "$name: work files left in the temporary location"
  if ls "$workdir/out" | grep -q '\.\$\$\$$'; then fail "$name: work files left in the output location"; fi
}

count() { find "$1" -maxdepth 1 -type f | wc -l; }

# expect_count DIR N: DIR holds N files.
expect_count() {
  local got
  got=$(count "$1")
  [ "$got" -eq "$2" ] || fail "$1 holds $got files, not $2"
}

# expect_same EXPECTED ACTUAL
expect_same() { cmp -s "$1" "$2" || fail "$(basename "$2") differs from what it must hold"; }

echo "== archive of 100,000 entries"
run "10 entries" "$scratch/small" MANY.ARC
expect_count "$scratch/small/out" 10
run "100,000 entries (default range)" "$scratch/in" MANY.ARC
# The entry numbers are 16-bit: without -N the range ends at 9999.
expect_count "$scratch/in/out" 10000
for name in MANY_00.BIN MANY_01.BIN MANY_5000.BIN MANY_9999.BIN; do
  expect_same "$scratch/in/expect/$name" "$scratch/in/out/$name"
done
run "100,000 entries, -N32767 (walk)" "$scratch/in" MANY.ARC -N32767
expect_count "$scratch/in/out" 1
expect_same "$scratch/in/expect/MANY_32767.BIN" "$scratch/in/out/MANY_32767.BIN"
# The line after "open": one mark per 12 entries passed over.
[ "$(sed -n 2p "$scratch/console.txt")" = "$(printf '%*s' $((32767 / 12)) '' | tr ' ' '>')" ] ||
  fail "-N32767: not one mark per 12 entries passed over"
rm -rf "$scratch/in/out"

echo "== archive with one entry of 1 GiB"
run "1 entry of 8 bytes" "$scratch/small" BIG.ARC
run "1 entry of 1 GiB" "$scratch/in" BIG.ARC
big="$scratch/in/out/BIG_00.BIN"
size=$(stat -c %s "$big" 2>/dev/null || echo 0)
[ "$size" -eq $((1 << 30)) ] || fail "BIG_00.BIN is $size bytes, not 1 GiB"
cmp -s "$big" <(printf 'LIMITS!\n'; head -c $(((1 << 30) - 10)) /dev/zero; printf 'OK') || fail "BIG_00.BIN differs"
rm -rf "$scratch/in/out"

echo "== BMP sequence of 10,000 members"
run "10 members" "$scratch/small" SEQ.BIN
expect_count "$scratch/small/out" 10
run "10,000 members" "$scratch/in" SEQ.BIN
expect_count "$scratch/in/out" 10000
for name in SEQ.BMP SEQ_01.BMP SEQ_5000.BMP SEQ_9999.BMP; do
  expect_same "$scratch/in/expect/$name" "$scratch/in/out/$name"
done
rm -rf "$scratch/in/out"

echo "== directory of 10,000 raw image files"
run "10 files" "$scratch/small" 'raw/*.BIN'
expect_count "$scratch/small/out" 10
run "10,000 files" "$scratch/in" 'raw/*.BIN'
expect_count "$scratch/in/out" 10000
for name in R0000.BMP R5000.BMP R9999.BMP; do
  expect_same "$scratch/in/expect/$name" "$scratch/in/out/$name"
done
rm -rf "$scratch/in/out"

if [ "$failures" -ne 0 ]; then
  echo "== $failures check(s) failed"
  exit 1
fi
echo "== every check passed"
