// Codes a long generated input through the streaming encoder, without holding it or its
// code: the memory the encoder needs whatever the input's length (encoder_memory.sh runs it
// under /usr/bin/time -v).
//
//   torvex_encode_stream standard|best BYTES
//
// The input is a 4 MiB pool of mixed data (pictures, text, tables, noise, zeros) fed again
// and again from a rotating offset. Prints the input and code sizes, the time, and the peak
// resident size as getrusage sees it.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/lzss_encoder.h"
#include "bench_data.h"

namespace {

bool count(void* context, const uint8_t*, std::size_t size) {
  *static_cast<uint64_t*>(context) += size;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace torvex;
  if (argc != 3 || (std::strcmp(argv[1], "standard") != 0 && std::strcmp(argv[1], "best") != 0)) {
    std::fprintf(stderr, "usage: %s standard|best BYTES\n", argv[0]);
    return 2;
  }
  const LzssLevel level = std::strcmp(argv[1], "best") == 0 ? LzssLevel::best : LzssLevel::standard;
  const uint64_t total = std::strtoull(argv[2], nullptr, 10);

  std::mt19937 rng(424242);
  std::string pool;
  while (pool.size() < (4u << 20)) {
    pool += bench::pictureLike(rng, 320, 240);
    pool += bench::textLike(rng, 128 << 10);
    pool += bench::tableLike(rng, 128 << 10);
    pool += bench::noise(rng, 96 << 10);
    pool += std::string(32 << 10, '\0');
  }
  pool.resize(4u << 20);
  const auto* bytes = reinterpret_cast<const uint8_t*>(pool.data());

  uint64_t coded = 0;
  LzssEncoder encoder;
  const auto start = std::chrono::steady_clock::now();
  LzssStatus status = lzssBegin(encoder, level, {&coded, count});
  uint64_t fed = 0;
  std::size_t offset = 0;
  constexpr std::size_t CHUNK = 1 << 16;
  while (status == LzssStatus::ok && fed < total) {
    const uint64_t left = std::min<uint64_t>(total - fed, pool.size() - offset);
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(CHUNK, left));
    status = lzssFeed(encoder, std::span(bytes + offset, n));
    fed += n;
    offset += n;
    if (offset == pool.size()) offset = (offset + 12345) % 4096;  // a new run through the pool
  }
  if (status == LzssStatus::ok) status = lzssFinish(encoder);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (status != LzssStatus::ok) {
    std::fprintf(stderr, "encoding failed\n");
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("level=%s\ninput_bytes=%llu\ncode_bytes=%llu\nseconds=%.2f\nmib_per_second=%.1f\n"
              "peak_rss_kib=%ld\n",
              argv[1], static_cast<unsigned long long>(fed), static_cast<unsigned long long>(coded),
              seconds, static_cast<double>(fed) / (1 << 20) / seconds, usage.ru_maxrss);
  return 0;
}
