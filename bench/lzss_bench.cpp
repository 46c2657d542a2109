// Decoding throughput (MB/s of decoded output) of the LZSS decoder as the archive extraction
// drives it: coded data read from a file through InputFile, every group written to an
// OutputFile. Beside it, over the same files, the classic decoder of the format in its
// plain form (getc for every coded byte, putc for every output byte, a 4096-byte ring with
// the same zero fill and position bias), so that one run gives both figures.
//
//   cmake -S . -B build-bench -DTORVEX_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench -j8 && ./build-bench/bench/torvex_bench
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "archive/lzss.h"
#include "platform/file.h"
#include "platform/posix_host.h"
#include "support/lzss_encoder.h"

namespace {

using namespace torvex;
using torvex::test::lzssEncode;

// About 32 MiB of coded data of each kind, 64 MiB in all.
constexpr std::size_t CODED_TARGET = 32u << 20;

struct Corpus {
  std::string name;
  std::string codedPath;
  std::string outputPath;
  int32_t packedSize = 0;
  std::size_t decodedSize = 0;
};

// 8-bit pictures: rows of colour runs and dithered areas, most rows close to the one above,
// with now and then a noisy row.
std::string pictureLike(std::mt19937& rng, std::size_t size) {
  constexpr std::size_t WIDTH = 320;
  std::string data;
  data.reserve(size + WIDTH);
  std::string row(WIDTH, '\0');
  while (data.size() < size) {
    const unsigned kind = rng() % 16;
    if (data.empty() || kind < 3) {  // a new row of runs
      for (std::size_t x = 0; x < WIDTH;) {
        const std::size_t run = 1 + rng() % 24;
        const char colour = static_cast<char>(rng() % 64);
        for (std::size_t k = 0; k < run && x < WIDTH; ++k) row[x++] = colour;
      }
    } else if (kind < 4) {  // a dithered row of two colours
      const char a = static_cast<char>(rng() % 256);
      const char b = static_cast<char>(rng() % 256);
      for (std::size_t x = 0; x < WIDTH; ++x) row[x] = (x + data.size() / WIDTH) % 2 ? a : b;
    } else if (kind < 5) {  // noise
      for (char& c : row) c = static_cast<char>(rng());
    } else {  // the row above with a few pixels changed
      for (int changes = static_cast<int>(rng() % 12); changes > 0; --changes) {
        row[rng() % WIDTH] = static_cast<char>(rng() % 256);
      }
    }
    data += row;
  }
  data.resize(size);
  return data;
}

// What else archives hold: text, tables of 16-bit numbers, zero runs and data that does not
// compress.
std::string mixed(std::mt19937& rng, std::size_t size) {
  static const char* const WORDS[] = {"the ", "stage ", "enemy ", "script ", "map ", "0x1F ",
                                      "\r\n", "player ", "sound ", "table ", "of ", "= "};
  std::string data;
  data.reserve(size + 8192);
  while (data.size() < size) {
    const std::size_t chunk = 512 + rng() % 4096;
    switch (rng() % 4) {
      case 0:
        for (std::size_t n = 0; n < chunk;) {
          const char* word = WORDS[rng() % std::size(WORDS)];
          data += word;
          n += std::char_traits<char>::length(word);
        }
        break;
      case 1: {
        unsigned value = rng() % 1000;
        for (std::size_t n = 0; n < chunk; n += 2, value += rng() % 8) {
          data += static_cast<char>(value & 0xFF);
          data += static_cast<char>((value >> 8) & 0xFF);
        }
        break;
      }
      case 2:
        data.append(chunk, '\0');
        break;
      default:
        for (std::size_t n = 0; n < chunk; ++n) data += static_cast<char>(rng());
        break;
    }
  }
  data.resize(size);
  return data;
}

// Codes growing amounts of data until the coded size reaches the target, and writes it.
template <typename Generator>
Corpus makeCorpus(const std::string& directory, const std::string& name, Generator generate) {
  std::mt19937 rng(12345);
  const std::string sample = lzssEncode(generate(rng, 1u << 20));
  const double ratio = static_cast<double>(sample.size()) / (1u << 20);
  const auto decodedSize = static_cast<std::size_t>(CODED_TARGET / ratio);
  const std::string data = generate(rng, decodedSize);
  const std::string coded = lzssEncode(data);

  Corpus corpus;
  corpus.name = name;
  corpus.codedPath = directory + "/" + name + ".lz";
  corpus.outputPath = directory + "/" + name + ".out";
  corpus.packedSize = static_cast<int32_t>(coded.size());
  corpus.decodedSize = data.size();
  FILE* file = std::fopen(corpus.codedPath.c_str(), "wb");
  if (file == nullptr || std::fwrite(coded.data(), 1, coded.size(), file) != coded.size()) {
    std::perror(corpus.codedPath.c_str());
    std::exit(1);
  }
  std::fclose(file);
  return corpus;
}

// The decoder as the archive extraction drives it.
std::size_t decodeWithTorvex(Host& host, const Corpus& corpus) {
  InputFile input;
  OutputFile output;
  std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[WINDOW_SIZE]);
  if (!window || !input.open(host, corpus.codedPath) || !output.create(host, corpus.outputPath)) return 0;
  uint8_t group[GROUP_BUFFER_SIZE];
  LzssDecoder decoder;
  begin(decoder, window.get(), input, corpus.packedSize);
  std::size_t produced = 0;
  while (hasMore(decoder)) {
    const int count = decodeGroup(decoder, group);
    if (output.write(group, static_cast<std::size_t>(count)) != static_cast<std::size_t>(count)) return 0;
    produced += static_cast<std::size_t>(count);
  }
  return output.close() ? produced : 0;
}

// The classic decoder of the format: one getc per coded byte, one putc per output byte.
std::size_t decodeClassic(const Corpus& corpus) {
  FILE* in = std::fopen(corpus.codedPath.c_str(), "rb");
  FILE* out = std::fopen(corpus.outputPath.c_str(), "wb");
  if (in == nullptr || out == nullptr) return 0;
  unsigned char ring[4096] = {};
  unsigned r = 0;
  long remaining = corpus.packedSize;
  std::size_t produced = 0;
  while (remaining > 0) {
    int flags = getc(in);
    --remaining;
    for (int item = 0; item < 8 && remaining > 0; ++item, flags >>= 1) {
      if (flags & 1) {
        int c = getc(in);
        --remaining;
        if (c == EOF) c = 0xFF;
        putc(c, out);
        ring[r] = static_cast<unsigned char>(c);
        r = (r + 1) & 0xFFF;
        ++produced;
      } else {
        const int i = getc(in);
        if (i == EOF) break;
        const int j = getc(in);
        if (j == EOF) break;
        remaining -= 2;
        const unsigned source = static_cast<unsigned>(i | ((j & 0xF0) << 4)) + 18;
        const int length = (j & 0x0F) + 3;
        for (int k = 0; k < length; ++k) {
          const unsigned char c = ring[(source + static_cast<unsigned>(k)) & 0xFFF];
          putc(c, out);
          ring[r] = c;
          r = (r + 1) & 0xFFF;
        }
        produced += static_cast<std::size_t>(length);
      }
    }
  }
  std::fclose(in);
  return std::fclose(out) == 0 ? produced : 0;
}

void report(benchmark::State& state, const Corpus& corpus, std::size_t produced) {
  if (produced != corpus.decodedSize) state.SkipWithError("decoded size differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(corpus.decodedSize));
  state.counters["coded_MiB"] = static_cast<double>(corpus.packedSize) / (1 << 20);
  state.counters["decoded_MiB"] = static_cast<double>(corpus.decodedSize) / (1 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  char pattern[] = "/tmp/torvex-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string directory = pattern;
  const std::vector<Corpus> corpora = {makeCorpus(directory, "picture", pictureLike),
                                       makeCorpus(directory, "mixed", mixed)};
  PosixHost host;
  for (const Corpus& corpus : corpora) {
    benchmark::RegisterBenchmark(("LzssDecode/torvex/" + corpus.name).c_str(),
                                 [&corpus, &host](benchmark::State& state) {
                                   std::size_t produced = 0;
                                   for (auto _ : state) produced = decodeWithTorvex(host, corpus);
                                   report(state, corpus, produced);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("LzssDecode/classic_getc_putc/" + corpus.name).c_str(),
                                 [&corpus](benchmark::State& state) {
                                   std::size_t produced = 0;
                                   for (auto _ : state) produced = decodeClassic(corpus);
                                   report(state, corpus, produced);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const Corpus& corpus : corpora) {
    unlink(corpus.codedPath.c_str());
    unlink(corpus.outputPath.c_str());
  }
  rmdir(directory.c_str());
  return 0;
}
