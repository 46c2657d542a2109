// Makes the large inputs of run_benchmarks.sh and prints what a conversion of each writes:
//   torvex_make_inputs archive PATH DECODED_BYTES
//   torvex_make_inputs one-entry-archive PATH DECODED_BYTES   (the same bytes in one entry)
//   torvex_make_inputs picture-archive PATH ENTRIES   (the archive unpack is measured on)
//   torvex_make_inputs one-byte-entries PATH ENTRIES
//   torvex_make_inputs bmp-sequence PATH MEMBERS WIDTH HEIGHT
//   torvex_make_inputs raw-image PATH PICTURES WIDTH HEIGHT
// Output: lines of name=value.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_data.h"

namespace {

// Turns one command line into one generated input file. The main routine picks a writer from
// bench_data.h by the kind word together with the exact argument count, and the writer fills in
// its statistics by reference. Those figures go to standard output as name=value lines, while
// usage and error text go to standard error, so a script can parse the former undisturbed. The
// exit status is 0 for success, 1 when the writer reports failure and 2 for a command line that
// matches no form.
int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s archive PATH DECODED_BYTES\n"
               "       %s one-entry-archive PATH DECODED_BYTES\n"
               "       %s picture-archive PATH ENTRIES\n"
               "       %s one-byte-entries PATH ENTRIES\n"
               "       %s bmp-sequence PATH MEMBERS WIDTH HEIGHT\n"
               "       %s raw-image PATH PICTURES WIDTH HEIGHT\n",
               program, program, program, program, program, program);
  return 2;
}

// Parsing stops at the first character that is not a digit, so "64k" gives 64, and text with no
// leading number gives 0 without an error.
unsigned long long number(const char* text) { return std::strtoull(text, nullptr, 10); }

}  // namespace

int main(int argc, char** argv) {
  using namespace torvex::bench;
  // Every form has at least a kind, a path and one number, so argv[1] to argv[3] can be read from
  // here on; each branch then checks its own exact count.
  if (argc < 4) return usage(argv[0]);
  const std::string what = argv[1];
  const std::string path = argv[2];
  bool ok = false;
  // Both kinds share the statistics and the output; only the last argument to the writer tells
  // them apart.
  if ((what == "archive" || what == "one-entry-archive") && argc == 4) {
    ArchiveStats stats;
    ok = writeMixedArchive(path, number(argv[3]), stats, what == "one-entry-archive");
    // The casts match %llu on platforms where uint64_t is unsigned long.
    std::printf("entries=%llu\ndecoded_bytes=%llu\nfile_bytes=%llu\nraw_image_entries=%llu\n"
                "raw_image_bytes=%llu\nbmp_bytes=%llu\n",
                static_cast<unsigned long long>(stats.entries),
                static_cast<unsigned long long>(stats.decodedBytes),
                static_cast<unsigned long long>(stats.fileBytes),
                static_cast<unsigned long long>(stats.rawImageEntries),
                static_cast<unsigned long long>(stats.rawImageBytes),
                static_cast<unsigned long long>(stats.bmpBytes));
  } else if (what == "picture-archive" && argc == 4) {
    PictureArchiveStats stats;
    ok = writePictureArchive(path, number(argv[3]), stats);
    std::printf("entries=%llu\ndecoded_bytes=%llu\nfile_bytes=%llu\nraw_image_entries=%llu\n"
                "bmp_entries=%llu\ntext_entries=%llu\n",
                static_cast<unsigned long long>(stats.entries),
                static_cast<unsigned long long>(stats.decodedBytes),
                static_cast<unsigned long long>(stats.fileBytes),
                static_cast<unsigned long long>(stats.rawImageEntries),
                static_cast<unsigned long long>(stats.bmpEntries),
                static_cast<unsigned long long>(stats.textEntries));
  } else if (what == "one-byte-entries" && argc == 4) {
    // This writer hands back only success or failure, so no figures are printed.
    ok = writeOneByteEntries(path, number(argv[3]));
  } else if ((what == "bmp-sequence" || what == "raw-image") && argc == 6) {
    uint64_t outputBytes = 0;
    const int count = static_cast<int>(number(argv[3]));
    const int width = static_cast<int>(number(argv[4]));
    const int height = static_cast<int>(number(argv[5]));
    ok = what == "bmp-sequence" ? writeBmpSequence(path, count, width, height, outputBytes)
                                : writeRawImageFile(path, count, width, height, outputBytes);
    std::printf("output_bytes=%llu\n", static_cast<unsigned long long>(outputBytes));
  } else {
    return usage(argv[0]);
  }
  // The figures above are printed even after a failure, so a caller has to go by the exit status.
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  return 0;
}
