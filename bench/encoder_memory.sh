#!/usr/bin/env bash
# The encoder's memory over a long input: 1 GiB (or BYTES) coded at both levels through the
# streaming encoder (bench/encode_stream.cpp), each run under /usr/bin/time -v. The peak
# resident size must stay under 64 MiB, and be the same as for a small input.
#
#   bench/encoder_memory.sh [BYTES]      (default 1073741824)
set -euo pipefail
cd "$(dirname "$0")/.."
bytes=${1:-1073741824}
if [ ! -x /usr/bin/time ]; then
  echo "== installing GNU time"
  apt-get update -qq && apt-get install -y -qq time >/dev/null
fi
build=${BUILD:-build-bench}
cmake -S . -B "$build" -DTORVEX_BUILD_BENCH=ON -DTORVEX_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j8 --target torvex_encode_stream >/dev/null
program=$build/bench/torvex_encode_stream
out=$(mktemp)
trap 'rm -f "$out"' EXIT
failures=0
for level in standard best; do
  for size in 16777216 "$bytes"; do
    /usr/bin/time -v -o "$out" "$program" "$level" "$size" | tr '\n' ' '
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$out")
    verdict=met
    [ "$rss" -lt 65536 ] || { verdict="NOT MET"; failures=$((failures + 1)); }
    echo " time_peak_rss_kib=$rss  (< 65536 KiB: $verdict)"
  done
done
exit "$failures"
