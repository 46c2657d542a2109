#!/usr/bin/env bash
# torvex-pack apply over a disc image's worth of data: a BPS and a PPF 3 patch applied to an
# original of SIZE MiB (default 650), each under /usr/bin/time -v, the result compared with
# the file the patch was made from. Prints the wall time and peak resident size of each:
# the peak must not grow with the original (a 16 MiB run is measured first).
#
#   bench/apply_patch.sh [SIZE_MIB]      (build-bench/ is made with the benchmarks on)
#   APPLY_DIR=/somewhere bench/apply_patch.sh   (where the 3 x SIZE MiB of scratch files go)
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-650}
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTORVEX_BUILD_TESTS=OFF -DTORVEX_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target torvex-pack torvex_make_patches >/dev/null
scratch=$(mktemp -d "${APPLY_DIR:-${TMPDIR:-/tmp}}/apply-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

run() {
  local mib=$1 kind
  rm -f "$scratch"/*
  build-bench/bench/torvex_make_patches "$scratch" "$mib"
  for kind in BPS PPF; do
    /usr/bin/time -f "%e s %M KiB" -o "$scratch/time" \
      build-bench/torvex-pack apply "$scratch/PATCH.$kind" "$scratch/ORIGINAL.BIN" -o "$scratch/OUT.BIN" >/dev/null
    cmp -s "$scratch/OUT.BIN" "$scratch/EXPECTED.BIN" || { echo "$kind: the patched file differs"; exit 1; }
    echo "$mib MiB, $kind: $(cat "$scratch/time") peak"
    rm -f "$scratch/OUT.BIN"
  done
}
run 16
run "$size"
