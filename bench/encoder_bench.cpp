// Coded size and speed of torvex's LZSS encoder at both levels beside the classic greedy
// binary-tree encoder (classic_encoder.cpp) and the exact optimum (exact_optimum.cpp), all
// in one run over the same corpus: picture-like pixels, text, tables, noise and zeros, as
// the benchmark inputs make them. Every code is decoded again by the classic decoder
// (zero-filled window) and compared with its input.
//
//   torvex_encoder_bench [--rounds N] [--cycles N]
//
// --cycles 16 makes the corpus 16 times as long (15.5 MiB), fresh bytes of the same kinds.
// Times are the medians of N rounds (default 5); the encoders run in turns within a round.
// Beside the wall-clock medians come the least CPU times over the rounds,
// which a machine busy with other work disturbs far less (run it under taskset to one core
// so that all coders meet the same core and caches).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <ctime>
#include <vector>

#include "archive/lzss_encoder.h"
#include "bench_data.h"
#include "classic_decoder.h"
#include "classic_encoder.h"
#include "exact_optimum.h"

namespace {

using namespace torvex;
using Bytes = std::vector<uint8_t>;

struct Part {
  const char* name;
  Bytes data;
};

// The corpus: about 1.3 MiB, by bytes roughly as the mixed archive of the decoder's
// benchmarks (pictures half, then text, noise, tables) and a run of zeros.
// With `cycles` above 1, each part is made that many times over, each time from where the
// generator stands (about 0.97 MiB a cycle).
std::vector<Part> corpus(int cycles) {
  std::mt19937 rng(20240601);
  std::vector<Part> parts = {{"pictures", {}}, {"text", {}}, {"tables", {}}, {"noise", {}}, {"zeros", {}}};
  const auto append = [](Bytes& to, const std::string& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); };
  for (int cycle = 0; cycle < cycles; ++cycle) {
    std::string pictures = bench::pictureLike(rng, 320, 240);
    pictures += bench::pictureLike(rng, 640, 480);
    pictures += bench::pictureLike(rng, 320, 224);
    append(parts[0].data, pictures);
    append(parts[1].data, bench::textLike(rng, 192 << 10));
    append(parts[2].data, bench::tableLike(rng, 128 << 10));
    append(parts[3].data, bench::noise(rng, 160 << 10));
    parts[4].data.insert(parts[4].data.end(), 64 << 10, 0);
  }
  return parts;
}

// Decodes with the classic decoder through memory streams.
Bytes classicRoundTrip(const Bytes& coded) {
  std::FILE* in = fmemopen(const_cast<uint8_t*>(coded.data()), std::max<std::size_t>(coded.size(), 1), "rb");
  char* outBuffer = nullptr;
  std::size_t outSize = 0;
  std::FILE* out = open_memstream(&outBuffer, &outSize);
  if (in == nullptr || out == nullptr) {
    std::perror("memory stream");
    std::exit(1);
  }
  bench::classicDecode(in, static_cast<long>(coded.size()), out);
  std::fclose(in);
  std::fclose(out);
  Bytes result(outBuffer, outBuffer + outSize);
  std::free(outBuffer);
  return result;
}

double seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The process's CPU time; the bench runs on one thread.
double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

double least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

enum Coder { CLASSIC, STANDARD, BEST, CODERS };
const char* const CODER_NAMES[] = {"classic greedy tree", "torvex standard", "torvex best"};

Bytes encodeWith(Coder coder, const Bytes& input) {
  if (coder == CLASSIC) return bench::classicEncode(input);
  Bytes out;
  const LzssStatus status =
      lzssEncode(input, coder == BEST ? LzssLevel::best : LzssLevel::standard, out);
  if (status != LzssStatus::ok) {
    std::fprintf(stderr, "encoding failed\n");
    std::exit(1);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  int cycles = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--cycles") == 0 && i + 1 < argc) {
      cycles = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--cycles N]\n", argv[0]);
      return 2;
    }
  }
  std::vector<Part> parts = corpus(cycles);
  Bytes all;
  for (const Part& part : parts) all.insert(all.end(), part.data.begin(), part.data.end());
  parts.push_back({"all (one input)", all});

  std::printf("%-16s %9s %11s %11s %11s %11s   %9s %9s   %s\n", "input", "bytes", "optimum",
              "classic", "standard", "best", "std/cls", "best/opt", "ms: classic standard best");
  bool ok = true;
  double times[CODERS] = {};
  double cpu[CODERS] = {};
  for (const Part& part : parts) {
    std::size_t sizes[CODERS] = {};
    std::vector<double> runs[CODERS];
    std::vector<double> cpuRuns[CODERS];
    for (int round = 0; round < rounds; ++round) {
      for (int coder = 0; coder < CODERS; ++coder) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = cpuSeconds();
        const Bytes coded = encodeWith(static_cast<Coder>(coder), part.data);
        cpuRuns[coder].push_back(cpuSeconds() - cpuStart);
        runs[coder].push_back(seconds(start));
        sizes[coder] = coded.size();
        if (round == 0 && classicRoundTrip(coded) != part.data) {
          std::printf("%s: %s does not decode to its input\n", part.name, CODER_NAMES[coder]);
          ok = false;
        }
      }
    }
    const bench::Optimum optimum = bench::exactOptimum(part.data);
    std::printf("%-16s %9zu %11llu %11zu %11zu %11zu   %+8.3f%% %+8.3f%%   %.1f %.1f %.1f\n", part.name,
                part.data.size(), static_cast<unsigned long long>(optimum.bytes), sizes[CLASSIC],
                sizes[STANDARD], sizes[BEST],
                100.0 * (static_cast<double>(sizes[STANDARD]) / static_cast<double>(sizes[CLASSIC]) - 1),
                100.0 * (static_cast<double>(sizes[BEST]) / static_cast<double>(optimum.bytes) - 1),
                1000 * median(runs[CLASSIC]), 1000 * median(runs[STANDARD]), 1000 * median(runs[BEST]));
    if (&part == &parts.back()) {
      for (int coder = 0; coder < CODERS; ++coder) {
        times[coder] = median(runs[coder]);
        cpu[coder] = least(cpuRuns[coder]);
      }
      const double mib = static_cast<double>(part.data.size()) / (1 << 20);
      std::printf("\nSpeed over the whole corpus (%.2f MiB, median of %d rounds):\n", mib, rounds);
      for (int coder = 0; coder < CODERS; ++coder) {
        std::printf("  %-22s %8.2f ms  %8.1f MiB/s  %6.2fx the classic speed\n",
                    CODER_NAMES[coder], times[coder] * 1000, mib / times[coder],
                    times[CLASSIC] / times[coder]);
      }
      std::printf("Least CPU time over the %d rounds:\n", rounds);
      for (int coder = 0; coder < CODERS; ++coder) {
        std::printf("  %-22s %8.2f ms  %8.1f MiB/s  %6.2fx the classic speed\n",
                    CODER_NAMES[coder], cpu[coder] * 1000, mib / cpu[coder], cpu[CLASSIC] / cpu[coder]);
      }
      const double vsClassic = static_cast<double>(sizes[STANDARD]) / static_cast<double>(sizes[CLASSIC]);
      const double vsOptimum = static_cast<double>(sizes[BEST]) / static_cast<double>(optimum.bytes);
      const auto verdict = [](bool met) { return met ? "met" : "NOT MET"; };
      std::printf("\nTargets over the whole corpus:\n");
      std::printf("  standard size <= classic size       %zu <= %zu   %s\n", sizes[STANDARD],
                  sizes[CLASSIC], verdict(vsClassic <= 1.0));
      std::printf("  standard speed >= 10x classic       %.2fx (CPU %.2fx)   %s\n",
                  times[CLASSIC] / times[STANDARD], cpu[CLASSIC] / cpu[STANDARD],
                  verdict(times[CLASSIC] / times[STANDARD] >= 10));
      std::printf("  best within 0.05%% of the optimum    %+.4f%%     %s\n", 100 * (vsOptimum - 1),
                  verdict(vsOptimum <= 1.0005));
      std::printf("  best speed >= 3x classic            %.2fx (CPU %.2fx)   %s\n",
                  times[CLASSIC] / times[BEST], cpu[CLASSIC] / cpu[BEST],
                  verdict(times[CLASSIC] >= 3 * times[BEST]));
      std::printf("  (the optimum is %.2f%% smaller than the classic code)\n",
                  100 * (1 - static_cast<double>(optimum.bytes) / static_cast<double>(sizes[CLASSIC])));
    }
  }
  return ok ? 0 : 1;
}
