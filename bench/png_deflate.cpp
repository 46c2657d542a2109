// The PNG coding of unpack on one processor: torvex-pack's writer (libdeflate) beside the
// libspng writer it replaced (zlib), over the pictures of the benchmark's picture archive
// (320 x 224 and 320 x 240 pictures of 256 colours, as `torvex_make_inputs picture-archive`
// makes them) and over RGB pictures of the same pixels through their palettes (as 16- to
// 32-bit BMP members come out). Then the zlib stream alone, over the same unfiltered rows,
// from zlib's and libdeflate's levels, and what allocating libdeflate's compressor for
// every picture costs.
//
//   torvex_png_deflate [--pictures N] [--rounds N]     (default 268 pictures, 7 rounds)
//
// Times are the least of the rounds, per picture; every file written is read back through
// torvex-pack's PNG reader and must give the same palette and indices (or colours).
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_data.h"
#include "picture/edited_picture.h"
#include "picture/png_writer.h"
#include "spng_png_writer.h"
#include "support/raw_image_builder.h"

namespace {

using torvex::PngImage;

// The generator is drawn on twice, for the palette's seed first and then for the pixels, so the
// order of calls decides what each picture holds. Swapping the two draws would change the
// benchmark's whole set.
PngImage indexedPicture(std::mt19937& rng, uint32_t width, uint32_t height) {
  PngImage image;
  image.width = width;
  image.height = height;
  const std::string palette = torvex::test::rawPalette(static_cast<int>(rng() % 256));
  for (int i = 0; i < 256; ++i) {
    const auto* p = reinterpret_cast<const uint8_t*>(palette.data()) + 4 * i;
    // A palette entry of rawPalette takes four bytes, of which the first three are read: bytes 10
    // 20 30 (hex) become 0x302010, red in the high byte.
    image.palette.push_back((uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0]);
  }
  const std::string pixels = torvex::bench::pictureLike(rng, static_cast<int>(width), static_cast<int>(height));
  image.pixels.assign(reinterpret_cast<const uint8_t*>(pixels.data()), pixels.size());
  return image;
}

// Looks every index up in the palette and writes red, green and blue as three bytes, top byte of
// the colour first. A byte index can't run past the 256 colours that indexedPicture makes.
PngImage rgbPicture(const PngImage& indexed) {
  PngImage image;
  image.width = indexed.width;
  image.height = indexed.height;
  image.indexed = false;
  image.pixels.allocate(indexed.pixels.size() * 3);
  for (std::size_t i = 0; i < indexed.pixels.size(); ++i) {
    const uint32_t colour = indexed.palette[indexed.pixels[i]];
    image.pixels[3 * i] = static_cast<uint8_t>(colour >> 16);
    image.pixels[3 * i + 1] = static_cast<uint8_t>(colour >> 8);
    image.pixels[3 * i + 2] = static_cast<uint8_t>(colour);
  }
  return image;
}

// Reads the file back and compares it with what was encoded. Width, height, kind and palette size
// are compared before any contents, since std::equal is given no end for the side that was read.
bool samePicture(const PngImage& image, const std::vector<uint8_t>& file) {
  torvex::EditedPicture read;
  std::string error;
  if (!torvex::readEditedPicture({file.data(), file.size()}, 1u << 24, read, error)) return false;
  if (read.width != image.width || read.height != image.height || read.indexed != image.indexed) return false;
  if (image.indexed) {
    if (read.paletteSize != image.palette.size()) return false;
    if (!std::equal(image.palette.begin(), image.palette.end(), read.palette)) return false;
    return std::equal(image.pixels.begin(), image.pixels.end(), read.indices.begin());
  }
  for (std::size_t i = 0; i < read.colours.size(); ++i) {
    // The three bytes are packed as 0xRRGGBB, the same form the palette uses, to compare them with
    // the colour read.
    const uint32_t colour =
        (uint32_t{image.pixels[3 * i]} << 16) | (uint32_t{image.pixels[3 * i + 1]} << 8) | image.pixels[3 * i + 2];
    if (read.colours[i] != colour) return false;
  }
  return true;
}

// The steady clock never goes back, so a change of the system time during the work can't spoil a
// figure.
double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// least is the time of one whole round in seconds, starting so high that the first round replaces
// it; bytes is the coded size of all the pictures of one round. Neither is per picture: print does
// that division.
struct Figure {
  double least = 1e9;
  uint64_t bytes = 0;
};

using Writer = bool (*)(const PngImage&, std::vector<uint8_t>&, std::string&);

// Times the writer over all the pictures in each round, then checks its files outside the timing.
// A picture that can't be written, or that reads back differently, ends the program with status 1,
// so no figure is printed for it.
Figure measureWriter(Writer writer, const std::vector<PngImage>& pictures, int rounds) {
  Figure figure;
  std::vector<uint8_t> file;
  std::string error;
  for (int r = 0; r < rounds; ++r) {
    uint64_t bytes = 0;
    const double t = seconds([&] {
      for (const PngImage& image : pictures) {
        if (!writer(image, file, error)) {
          std::fprintf(stderr, "%s\n", error.c_str());
          std::exit(1);
        }
        bytes += file.size();
      }
    });
    figure.least = std::min(figure.least, t);
    figure.bytes = bytes;
  }
  // The timed rounds reuse one buffer and leave only the last file in it, so each picture is
  // encoded once more here to be read back.
  for (const PngImage& image : pictures) {
    if (!writer(image, file, error) || !samePicture(image, file)) {
      std::fprintf(stderr, "a PNG file does not read back as its picture\n");
      std::exit(1);
    }
  }
  return figure;
}

// The rows as the zlib stream holds them for an indexed picture: a 0 in front of each.
std::vector<uint8_t> unfilteredRows(const PngImage& image) {
  std::vector<uint8_t> rows;
  for (uint32_t y = 0; y < image.height; ++y) {
    // 0 is PNG's filter type None. A picture of 320 x 224 gives 224 rows of 321 bytes, 71,904 in
    // all.
    rows.push_back(0);
    rows.insert(rows.end(), image.pixels.data() + std::size_t{y} * image.width,
                image.pixels.data() + std::size_t{y + 1} * image.width);
  }
  return rows;
}

// The buffer of 1 MiB is allocated once, outside the timing, and is far larger than a stream of
// main's pictures, the longest being 77,040 bytes (240 rows of 321).
Figure measureZlib(int level, const std::vector<std::vector<uint8_t>>& streams, int rounds) {
  Figure figure;
  std::vector<uint8_t> out(1 << 20);
  for (int r = 0; r < rounds; ++r) {
    uint64_t bytes = 0;
    const double t = seconds([&] {
      for (const std::vector<uint8_t>& rows : streams) {
        // compress2 takes the room in the buffer through size and returns the coded length there,
        // so it has to be set anew for each stream.
        uLongf size = out.size();
        compress2(out.data(), &size, rows.data(), rows.size(), level);
        bytes += size;
      }
    });
    figure.least = std::min(figure.least, t);
    figure.bytes = bytes;
  }
  return figure;
}

// allocateEach: a compressor allocated and freed for every picture, as the writer does.
Figure measureLibdeflate(int level, bool allocateEach, const std::vector<std::vector<uint8_t>>& streams, int rounds) {
  Figure figure;
  std::vector<uint8_t> out(1 << 20);
  for (int r = 0; r < rounds; ++r) {
    uint64_t bytes = 0;
    // The kept compressor is allocated before the clock starts and freed after it stops, so its
    // cost stays out of the figure; with allocateEach both fall inside the timed loop.
    libdeflate_compressor* kept = allocateEach ? nullptr : libdeflate_alloc_compressor(level);
    const double t = seconds([&] {
      for (const std::vector<uint8_t>& rows : streams) {
        libdeflate_compressor* compressor = allocateEach ? libdeflate_alloc_compressor(level) : kept;
        bytes += libdeflate_zlib_compress(compressor, rows.data(), rows.size(), out.data(), out.size());
        if (allocateEach) libdeflate_free_compressor(compressor);
      }
    });
    if (kept != nullptr) libdeflate_free_compressor(kept);
    figure.least = std::min(figure.least, t);
    figure.bytes = bytes;
  }
  return figure;
}

// Speed is the yardstick's time over the figure's, so above 1.00x is faster, and the yardstick
// printed against itself gives 1.00x and 100.0 %. Both figures must come from the same pictures,
// as whole rounds are compared. A least of 0.536 s over 268 pictures prints as 2.000 ms/picture.
void print(const char* what, const Figure& figure, std::size_t pictures, const Figure& yardstick) {
  std::printf("%-44s %11llu bytes %7.3f ms/picture  %5.2fx the speed  %6.1f %% of the size\n", what,
              static_cast<unsigned long long>(figure.bytes), figure.least * 1e3 / static_cast<double>(pictures),
              yardstick.least / figure.least, 100.0 * static_cast<double>(figure.bytes) / static_cast<double>(yardstick.bytes));
}

}  // namespace

int main(int argc, char** argv) {
  int count = 268;
  int rounds = 7;
  // Arguments are taken in pairs of name and value: a name with no value after it is not looked
  // at, and an unknown name is passed over with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--pictures") == 0) count = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  // The seed is constant, so the generator gives the same sequence on every run and figures of
  // separate runs can be compared.
  std::mt19937 rng(20240917);
  std::vector<PngImage> indexed;
  std::vector<PngImage> rgb;
  std::vector<std::vector<uint8_t>> streams;
  for (int k = 0; k < count; ++k) {
    indexed.push_back(indexedPicture(rng, 320, k % 2 == 0 ? 224 : 240));
    streams.push_back(unfilteredRows(indexed.back()));
    // One picture in four also becomes RGB, 67 of the default 268. As k is then even, these are
    // all 224 rows high.
    if (k % 4 == 0) rgb.push_back(rgbPicture(indexed.back()));
  }

  std::printf("== %d indexed pictures of 320 x 224 and 320 x 240, least of %d rounds\n", count, rounds);
  const Figure spng = measureWriter(torvex::bench::encodePngThroughSpng, indexed, rounds);
  print("libspng, zlib level 1 (before)", spng, indexed.size(), spng);
  print("torvex-pack's writer, libdeflate level 1", measureWriter(torvex::encodePng, indexed, rounds),
        indexed.size(), spng);

  std::printf("== %zu RGB pictures of the same pixels, least of %d rounds\n", rgb.size(), rounds);
  const Figure spngRgb = measureWriter(torvex::bench::encodePngThroughSpng, rgb, rounds);
  print("libspng, zlib level 1 (before)", spngRgb, rgb.size(), spngRgb);
  print("torvex-pack's writer, libdeflate level 1", measureWriter(torvex::encodePng, rgb, rounds), rgb.size(),
        spngRgb);

  std::printf("== the zlib stream alone over the indexed pictures' unfiltered rows\n");
  // zlib at level 1 is the yardstick for every row from here on, libdeflate's included.
  const Figure zlib1 = measureZlib(1, streams, rounds);
  print("zlib level 1", zlib1, streams.size(), zlib1);
  for (int level : {2, 3, 6}) {
    print(("zlib level " + std::to_string(level)).c_str(), measureZlib(level, streams, rounds), streams.size(), zlib1);
  }
  for (int level : {1, 2, 3, 4, 5, 6, 9}) {
    print(("libdeflate level " + std::to_string(level)).c_str(), measureLibdeflate(level, false, streams, rounds),
          streams.size(), zlib1);
  }
  // To be read against the rows of the same levels above: the difference in time is what
  // allocating and freeing costs.
  for (int level : {1, 6}) {
    print(("libdeflate level " + std::to_string(level) + ", allocated for each").c_str(),
          measureLibdeflate(level, true, streams, rounds), streams.size(), zlib1);
  }
  return 0;
}
