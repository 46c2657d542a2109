// Throughput of torvex in one process, beside the classic decoder of the format over the
// same coded bytes (getc for every coded byte, putc for every output byte), so that one run
// gives both figures and their ratio.
//
// LzssDecode/...: the decoder alone over one long coded stream read from a file, every
// group written to a file, as the archive extraction drives it (the first group into the
// group buffer, the rest many at a time into the output buffer), group by group, and the
// classic loop.
// Convert/...: whole conversions through the real host in a scratch directory, as the
// program runs them (console output dropped): an archive of mixed entries under -X and -A,
// a BMP sequence under -A -R, a raw image file under -A, and the classic decoder over the
// same archive, one output file per entry as -X writes them.
//
//   cmake -S . -B build-bench -DTORVEX_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench -j8 && ./build-bench/bench/torvex_bench
// The scratch directory goes under $TMPDIR (else /tmp) and needs about 1 GiB.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "archive/file_coded_source.h"
#include "archive/lzss.h"
#include "bench_data.h"
#include "classic_decoder.h"
#include "driver/batch.h"
#include "driver/command_line.h"
#include "report/messages.h"
#include "platform/file.h"
#include "platform/posix_host.h"
#include "support/lzss_encoder.h"
#include "support/reference_lzss.h"

namespace {

using namespace torvex;

// ---- Files ----

void fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

void writeWhole(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) fail(path);
  std::fclose(file);
}

// Removes every file in a directory (the outputs of the last iteration).
void emptyDirectory(const std::string& directory) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  closedir(dir);
  for (const std::string& name : names) unlink((directory + "/" + name).c_str());
  // The file system finishes with the removal now, not during the next timed run.
  sync();
}

// The real host with the console dropped, no Ctrl-C and TMP naming the scratch directory's
// temporary location.
class QuietHost : public PosixHost {
 public:
  QuietHost(std::string base, std::string temporary)
      : PosixHost(std::move(base)), temporary_(std::move(temporary)) {}
  void consoleWrite(const char*, std::size_t) override {}
  bool consoleBreak() override { return false; }
  std::optional<std::string> environment(const char* name) override {
    if (std::string(name) == "TMP") return temporary_;
    return std::nullopt;
  }

 private:
  std::string temporary_;
};

// ---- The decoder alone ----

// About 32 MiB of coded data of each kind.
constexpr std::size_t CODED_TARGET = 32u << 20;

struct Stream {
  std::string name;
  std::string codedPath;
  std::string outputPath;
  int32_t packedSize = 0;
  std::size_t decodedSize = 0;
};

// 320-pixel rows of picture-like data.
std::string pictures(std::mt19937& rng, std::size_t size) {
  std::string data = bench::pictureLike(rng, 320, static_cast<int>(size / 320 + 1));
  data.resize(size);
  return data;
}

// Text, tables and noise in chunks of 512 bytes to 4.5 KiB.
std::string mixed(std::mt19937& rng, std::size_t size) {
  std::string data;
  data.reserve(size + 8192);
  while (data.size() < size) {
    const std::size_t chunk = 512 + rng() % 4096;
    switch (rng() % 3) {
      case 0: data += bench::textLike(rng, chunk); break;
      case 1: data += bench::tableLike(rng, chunk); break;
      default: data += bench::noise(rng, chunk); break;
    }
  }
  data.resize(size);
  return data;
}

// Codes growing amounts of data until the coded size reaches the target, and writes it.
template <typename Generator>
Stream makeStream(const std::string& directory, const std::string& name, Generator generate) {
  std::mt19937 rng(12345);
  const std::string sample = test::lzssEncode(generate(rng, 1u << 20));
  const double ratio = static_cast<double>(sample.size()) / (1u << 20);
  const std::string data = generate(rng, static_cast<std::size_t>(CODED_TARGET / ratio));
  const std::string coded = test::lzssEncode(data);
  // The stream must be what the format says before its decoding is timed.
  if (test::referenceDecode(coded, 0, static_cast<int32_t>(coded.size())) != data) {
    std::fprintf(stderr, "%s: the coded stream does not decode to its data\n", name.c_str());
    std::exit(1);
  }
  Stream stream;
  stream.name = name;
  stream.codedPath = directory + "/" + name + ".lz";
  stream.outputPath = directory + "/" + name + ".out";
  stream.packedSize = static_cast<int32_t>(coded.size());
  stream.decodedSize = data.size();
  writeWhole(stream.codedPath, coded);
  return stream;
}

// As the archive extraction drives the decoder: the first group into the group buffer,
// then many groups at a time straight into the output buffer.
std::size_t decodeInRuns(Host& host, const Stream& stream) {
  InputFile input;
  OutputFile output;
  std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[WINDOW_SIZE]);
  if (!window || !input.open(host, stream.codedPath) || !output.create(host, stream.outputPath)) return 0;
  uint8_t group[GROUP_BUFFER_SIZE];
  LzssDecoder decoder;
  InputFileCodedSource coded(input);
  begin(decoder, window.get(), coded, stream.packedSize);
  const int first = decodeGroup(decoder, group);
  if (output.write(group, static_cast<std::size_t>(first)) != static_cast<std::size_t>(first)) return 0;
  while (hasMore(decoder)) {
    std::size_t room = 0;
    uint8_t* space = output.appendSpace(GROUP_BUFFER_SIZE, room);
    if (space == nullptr) return 0;
    output.appended(decodeGroups(decoder, space, room));
  }
  const auto produced = static_cast<std::size_t>(output.position());
  return output.close() ? produced : 0;
}

// One group at a time through the group buffer, each written on its own.
std::size_t decodeByGroups(Host& host, const Stream& stream) {
  InputFile input;
  OutputFile output;
  std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[WINDOW_SIZE]);
  if (!window || !input.open(host, stream.codedPath) || !output.create(host, stream.outputPath)) return 0;
  uint8_t group[GROUP_BUFFER_SIZE];
  LzssDecoder decoder;
  InputFileCodedSource coded(input);
  begin(decoder, window.get(), coded, stream.packedSize);
  std::size_t produced = 0;
  while (hasMore(decoder)) {
    const int count = decodeGroup(decoder, group);
    if (output.write(group, static_cast<std::size_t>(count)) != static_cast<std::size_t>(count)) return 0;
    produced += static_cast<std::size_t>(count);
  }
  return output.close() ? produced : 0;
}

std::size_t decodeClassically(const Stream& stream) {
  std::FILE* in = std::fopen(stream.codedPath.c_str(), "rb");
  std::FILE* out = std::fopen(stream.outputPath.c_str(), "wb");
  if (in == nullptr || out == nullptr) return 0;
  const uint64_t produced = bench::classicDecode(in, stream.packedSize, out);
  std::fclose(in);
  return std::fclose(out) == 0 ? static_cast<std::size_t>(produced) : 0;
}

void report(benchmark::State& state, uint64_t expected, uint64_t produced) {
  if (produced != expected) state.SkipWithError("the output size differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(expected));
  state.counters["output_MiB"] = static_cast<double>(expected) / (1 << 20);
}

// ---- Whole conversions ----

struct Conversion {
  std::string name;
  std::vector<std::string> words;  // the command line, run in the scratch directory
  uint64_t outputBytes = 0;        // what it writes in all
};

// Bytes of the regular files in a directory.
uint64_t directoryBytes(const std::string& directory) {
  uint64_t total = 0;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return 0;
  while (const dirent* entry = readdir(dir)) {
    struct stat info {};
    if (entry->d_name[0] != '.' && stat((directory + "/" + entry->d_name).c_str(), &info) == 0) {
      total += static_cast<uint64_t>(info.st_size);
    }
  }
  closedir(dir);
  return total;
}

// ---- Ratios, printed after the table ----

// Keeps the mean wall time per iteration of every benchmark that ran, beside the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred) {
        seconds_[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatio(const char* what, const std::string& slow, const std::string& fast) const {
    const auto a = seconds_.find(slow);
    const auto b = seconds_.find(fast);
    if (a == seconds_.end() || b == seconds_.end()) return;
    std::printf("%-58s %6.2f\n", what, a->second / b->second);
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/torvex-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
  const std::string directory = pattern;
  const std::string outputs = directory + "/out";
  const std::string temporary = directory + "/tmp";
  if (mkdir(outputs.c_str(), 0777) != 0 || mkdir(temporary.c_str(), 0777) != 0) fail(outputs);

  // The decoder alone.
  const std::vector<Stream> streams = {makeStream(directory, "picture", pictures),
                                       makeStream(directory, "mixed", mixed)};
  PosixHost host;
  using Decoder = std::function<std::size_t(const Stream&)>;
  const std::vector<std::pair<std::string, Decoder>> decoders = {
      {"torvex", [&host](const Stream& stream) { return decodeInRuns(host, stream); }},
      {"torvex_group_by_group", [&host](const Stream& stream) { return decodeByGroups(host, stream); }},
      {"classic_getc_putc", [](const Stream& stream) { return decodeClassically(stream); }},
  };
  for (const Stream& stream : streams) {
    for (const auto& [name, decode] : decoders) {
      benchmark::RegisterBenchmark(("LzssDecode/" + name + "/" + stream.name).c_str(),
                                   [&stream, &decode](benchmark::State& state) {
                                     std::size_t produced = 0;
                                     for (auto _ : state) produced = decode(stream);
                                     report(state, stream.decodedSize, produced);
                                   })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }

  // Whole conversions: a 64 MiB-output archive of mixed entries, a BMP sequence of 2,000
  // members of 320 x 240, an archive that decodes to as many bytes as -A writes for that
  // sequence, and a raw image file of 16 pictures of 640 x 480.
  bench::ArchiveStats archive;
  bench::ArchiveStats sameBytes;
  uint64_t sequenceBytes = 0;
  uint64_t rawBytes = 0;
  if (!bench::writeMixedArchive(directory + "/BENCH.ARC", 64u << 20, archive) ||
      !bench::writeBmpSequence(directory + "/SEQUENCE.BIN", 2000, 320, 240, sequenceBytes) ||
      !bench::writeMixedArchive(directory + "/SAMEBYTE.ARC", sequenceBytes, sameBytes) ||
      !bench::writeRawImageFile(directory + "/PICTURES.BIN", 16, 640, 480, rawBytes)) {
    fail(directory);
  }
  const uint64_t archiveBytesUnderA = archive.decodedBytes - archive.rawImageBytes + archive.bmpBytes;
  const std::vector<Conversion> conversions = {
      {"Convert/X/mixed_archive_64MiB", {"BENCH.ARC", "out/", "-X"}, archive.decodedBytes},
      {"Convert/A/mixed_archive_64MiB", {"BENCH.ARC", "out/", "-A"}, archiveBytesUnderA},
      {"Convert/AR/bmp_sequence_2000x320x240", {"SEQUENCE.BIN", "out/", "-A", "-R"}, sequenceBytes},
      {"Convert/X/mixed_archive_as_many_bytes", {"SAMEBYTE.ARC", "out/", "-X"}, sameBytes.decodedBytes},
      {"Convert/A/raw_image_16x640x480", {"PICTURES.BIN", "out/", "-A"}, rawBytes},
  };
  QuietHost quiet(directory, temporary);
  for (const Conversion& conversion : conversions) {
    benchmark::RegisterBenchmark(conversion.name.c_str(),
                                 [&conversion, &quiet, &outputs](benchmark::State& state) {
                                   const CommandLine commandLine = parseCommandLine(conversion.words);
                                   uint64_t written = 0;
                                   for (auto _ : state) {
                                     state.PauseTiming();
                                     emptyDirectory(outputs);
                                     state.ResumeTiming();
                                     Console console{quiet};
                                     if (runBatch(commandLine, quiet, console) != 0) {
                                       state.SkipWithError("the conversion failed");
                                       break;
                                     }
                                     state.PauseTiming();
                                     written = directoryBytes(outputs);
                                     state.ResumeTiming();
                                   }
                                   report(state, conversion.outputBytes, written);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  const std::string archivePath = directory + "/BENCH.ARC";
  benchmark::RegisterBenchmark("Convert/classic_getc_putc/mixed_archive_64MiB",
                               [&archivePath, &outputs, &archive](benchmark::State& state) {
                                 int64_t written = 0;
                                 for (auto _ : state) {
                                   state.PauseTiming();
                                   emptyDirectory(outputs);
                                   state.ResumeTiming();
                                   written = bench::classicExtract(archivePath, outputs, "BENCH");
                                 }
                                 report(state, archive.decodedBytes, static_cast<uint64_t>(written));
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios of mean wall times:\n");
  for (const Stream& stream : streams) {
    reporter.printRatio(("decoder alone, classic / torvex, " + stream.name).c_str(),
                        "LzssDecode/classic_getc_putc/" + stream.name, "LzssDecode/torvex/" + stream.name);
  }
  reporter.printRatio("archive, classic / torvex -X (target >= 3)", "Convert/classic_getc_putc/mixed_archive_64MiB",
                      "Convert/X/mixed_archive_64MiB");
  reporter.printRatio("archive, -A / -X (target <= 1.5)", "Convert/A/mixed_archive_64MiB",
                      "Convert/X/mixed_archive_64MiB");
  reporter.printRatio("BMP sequence -A -R / -X of as many bytes (target <= 2)",
                      "Convert/AR/bmp_sequence_2000x320x240", "Convert/X/mixed_archive_as_many_bytes");
  benchmark::Shutdown();

  emptyDirectory(outputs);
  emptyDirectory(temporary);
  emptyDirectory(directory);
  rmdir(outputs.c_str());
  rmdir(temporary.c_str());
  rmdir(directory.c_str());
  return 0;
}
