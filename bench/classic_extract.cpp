// The classic decoder as a program of its own, timed by run_benchmarks.sh beside torvex:
//   torvex_classic ARCHIVE DIRECTORY STEM
// decodes every entry of ARCHIVE into DIRECTORY/STEM_nn.BIN, the files torvex -X writes for
// an archive named STEM.ARC.
#include <cstdio>

#include "classic_decoder.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ARCHIVE DIRECTORY STEM\n", argv[0]);
    return 2;
  }
  const int64_t total = torvex::bench::classicExtract(argv[1], argv[2], argv[3]);
  if (total < 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
