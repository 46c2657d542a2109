// The inputs the benchmarks run on, shared by the in-process benchmark and the generator of
// the large files: picture-like pixels, text, tables and noise, put together into archives
// of mixed entries, BMP sequences and raw image files with the tests' encoder and builders.
// Everything is made from fixed seeds, so every run sees the same bytes.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace torvex::bench {

// 8-bit pixels, the top row first: rows of colour runs and dithered areas, most rows close
// to the one above, now and then a noisy row.
std::string pictureLike(std::mt19937& rng, int width, int height);
// Words, numbers and line ends.
std::string textLike(std::mt19937& rng, std::size_t size);
// Tables of slowly growing 16-bit numbers and runs of zeros.
std::string tableLike(std::mt19937& rng, std::size_t size);
// Bytes that do not compress.
std::string noise(std::mt19937& rng, std::size_t size);

// The mixed archive: a repeating cycle of eight entries, by decoded bytes about 47% raw
// images (320 x 240, 640 x 480 and 320 x 224 pictures with their palettes), 20% text, 13%
// tables and 20% noise. Only the raw images are converted under -A or -R.
struct ArchiveStats {
  uint64_t entries = 0;
  uint64_t decodedBytes = 0;   // what -X writes
  uint64_t fileBytes = 0;      // the archive's size
  uint64_t rawImageEntries = 0;
  uint64_t rawImageBytes = 0;  // decoded bytes of the raw image entries
  uint64_t bmpBytes = 0;       // what -A writes for them
};

// Writes an archive whose entries decode to exactly decodedBytes in all: the cycle above,
// cut by a last text entry of the bytes still missing. False (with errno) when the file
// cannot be written.
// oneEntry: the same bytes as one entry, so that the archive costs one output file and its
// decoding is the whole of the work.
bool writeMixedArchive(const std::string& path, uint64_t decodedBytes, ArchiveStats& stats,
                       bool oneEntry = false);

// The archive unpack is measured on: `entries` entries in a repeating cycle of a raw image
// of one 320 x 224 picture, an 8-bit BMP entry (one 320 x 240 member with its colour table)
// and 64 KiB of text. Unpack codes a PNG for each of the first two; torvex -A converts the
// same ones to BMP files.
struct PictureArchiveStats {
  uint64_t entries = 0;
  uint64_t decodedBytes = 0;
  uint64_t fileBytes = 0;
  uint64_t rawImageEntries = 0;
  uint64_t bmpEntries = 0;
  uint64_t textEntries = 0;
};
bool writePictureArchive(const std::string& path, uint64_t entries, PictureArchiveStats& stats);

// An archive of `entries` entries that decode to one byte each: what an archive costs
// beyond its bytes, the files and names of its entries.
bool writeOneByteEntries(const std::string& path, uint64_t entries);

// A BMP sequence of `members` 8-bit members of width x height with a 1024-byte colour
// table, each on its 2048-byte boundary. outputBytes: what -A writes for it.
bool writeBmpSequence(const std::string& path, int members, int width, int height,
                      uint64_t& outputBytes);

// A raw image file of `pictures` pictures of width x height, one after another.
// outputBytes: what -A writes for it.
bool writeRawImageFile(const std::string& path, int pictures, int width, int height,
                       uint64_t& outputBytes);

}  // namespace torvex::bench
