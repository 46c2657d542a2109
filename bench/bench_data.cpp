/*
 * Generates the benchmark inputs. The generators turn a caller's random engine into pixels, text,
 * tables or noise; the writers pack such bytes with the test builders, mostly LZSS-coded as
 * archive entries, and send them to disk through FileWriter. Writers that need random data seed
 * their own engine with a constant, so the bytes depend on the order of draws: one extra rng()
 * call changes what every later draw yields. The statistics are added up while the data is made,
 * not read back from the file.
 */
#include "bench_data.h"

#include <cstdio>
#include <iterator>
#include <vector>

#include "support/archive_builder.h"
#include "support/bmp_builder.h"
#include "support/lzss_encoder.h"
#include "support/raw_image_builder.h"

namespace torvex::bench {

std::string pictureLike(std::mt19937& rng, int width, int height) {
  const auto w = static_cast<std::size_t>(width);
  std::string data;
  data.reserve(w * static_cast<std::size_t>(height));
  // Kept from one row to the next: the last branch below edits it in place, so a row starts out as
  // the one above.
  std::string row(w, '\0');
  for (int y = 0; y < height; ++y) {
    const unsigned kind = rng() % 16;
    // The first row has nothing above it to vary, so it gets runs whatever kind was drawn. For
    // later rows, 3 kinds in 16 give runs, 1 dither, 1 noise and 11 a near copy.
    if (y == 0 || kind < 3) {  // a new row of runs
      for (std::size_t x = 0; x < w;) {
        const std::size_t run = 1 + rng() % 24;
        const char colour = static_cast<char>(rng() % 64);
        // The last run is cut at the edge: at x = 310 of 320, a run of 24 sets 10 pixels.
        for (std::size_t k = 0; k < run && x < w; ++k) row[x++] = colour;
      }
    } else if (kind < 4) {  // a dithered row of two colours
      const char a = static_cast<char>(rng() % 256);
      const char b = static_cast<char>(rng() % 256);
      for (std::size_t x = 0; x < w; ++x) row[x] = (x + static_cast<std::size_t>(y)) % 2 ? a : b;
    } else if (kind < 5) {  // noise
      for (char& c : row) c = static_cast<char>(rng());
    } else {  // the row above with a few pixels changed
      // Between 0 and 11 changes, possibly on the same pixel twice. The remainder by w needs a
      // width above zero.
      for (int changes = static_cast<int>(rng() % 12); changes > 0; --changes) {
        row[rng() % w] = static_cast<char>(rng() % 256);
      }
    }
    data += row;
  }
  return data;
}

std::string textLike(std::mt19937& rng, std::size_t size) {
  static const char* const WORDS[] = {"the ",    "stage ", "enemy ", "script ", "map ",   "0x1F ",
                                      "\r\n",    "player ", "sound ", "table ",  "of ",    "= ",
                                      "boss ",   "wait ",   "10 ",    "255 ",    "move ",  "fade "};
  std::string data;
  // The longest word has 7 bytes, so the loop overshoots by at most 6 and the spare 16 avoid a
  // reallocation before the cut.
  data.reserve(size + 16);
  while (data.size() < size) data += WORDS[rng() % std::size(WORDS)];
  data.resize(size);
  return data;
}

std::string tableLike(std::mt19937& rng, std::size_t size) {
  std::string data;
  data.reserve(size + 8192);
  while (data.size() < size) {
    // From 512 to 4607 bytes. About a third of the chunks are zeros; the rest hold numbers.
    const std::size_t chunk = 512 + rng() % 4096;
    if (rng() % 3 == 0) {
      data.append(chunk, '\0');
      continue;
    }
    unsigned value = rng() % 1000;
    // Low byte first. An odd chunk is rounded up to whole numbers, so 513 gives 257 numbers or 514
    // bytes. Even 2304 numbers growing by 7 from 999 stay below 65536, so the value does not wrap
    // within a chunk.
    for (std::size_t n = 0; n < chunk; n += 2, value += rng() % 8) {
      data += static_cast<char>(value & 0xFF);
      data += static_cast<char>((value >> 8) & 0xFF);
    }
  }
  data.resize(size);
  return data;
}

std::string noise(std::mt19937& rng, std::size_t size) {
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  return data;
}

namespace {

// 14 bytes of file header, 40 of information header and 256 palette entries of 4 bytes.
constexpr int BMP_HEADERS_AND_PALETTE = 1078;

uint64_t bmpSizeDoubled(int width, int height) {
  // Rows are filled to a multiple of 4 bytes: width 322 gives 324. Only the rows are doubled, not
  // the headers, so 320 x 224 comes to 1078 + 320 * 448 = 144438.
  const uint64_t stride = (static_cast<uint64_t>(width) + 3) / 4 * 4;
  return BMP_HEADERS_AND_PALETTE + stride * static_cast<uint64_t>(height) * 2;
}

std::string rawImage(std::mt19937& rng, int width, int height) {
  test::RawPicture picture;
  // The sizes are narrowed to 16 bits, so width and height must not exceed 32767.
  picture.width = static_cast<int16_t>(width);
  picture.height = static_cast<int16_t>(height);
  picture.palette = test::rawPalette(static_cast<int>(rng() % 256));
  picture.pixels = pictureLike(rng, width, height);
  return test::rawImageFile({picture});
}

struct EntryKind {
  enum { RAW_IMAGE, TEXT, TABLE, NOISE } what;
  int width;        // raw images
  int height;
  std::size_t size; // the others
};

// One pass decodes to 983100 bytes. The shares stated in bench_data.h follow from this table, and
// corpus() in decode_speed.cpp repeats the cycle by hand, so a change here has to be made there
// too.
constexpr EntryKind CYCLE[] = {
    {EntryKind::RAW_IMAGE, 320, 240, 0}, {EntryKind::TEXT, 0, 0, 128 << 10},
    {EntryKind::RAW_IMAGE, 640, 480, 0}, {EntryKind::NOISE, 0, 0, 128 << 10},
    {EntryKind::TABLE, 0, 0, 128 << 10}, {EntryKind::RAW_IMAGE, 320, 224, 0},
    {EntryKind::TEXT, 0, 0, 64 << 10},   {EntryKind::NOISE, 0, 0, 64 << 10},
};

// The size a raw image entry decodes to: header, palette, information and pixels.
std::size_t rawImageSize(int width, int height) {
  // Must agree with what test::rawImageFile builds for one picture: writeMixedArchive compares
  // this figure with the bytes left before it builds the image, and too small a value could carry
  // the total past its target.
  return 12 + 1024 + 8 + static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// Owns the stream and remembers the first failure, so callers can write in a loop and check once
// at the end. A failed open shows only in ok(), not in close(), which is why callers test ok()
// straight after construction.
class FileWriter {
 public:
  explicit FileWriter(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}
  ~FileWriter() { close(); }
  bool ok() const { return file_ != nullptr && ok_; }
  void put(const std::string& bytes) {
    if (file_ != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) ok_ = false;
  }
  bool close() {
    // Closing flushes buffered bytes, so a full disk may show up only here. Clearing the pointer
    // afterwards makes the destructor's second call harmless.
    if (file_ != nullptr && std::fclose(file_) != 0) ok_ = false;
    file_ = nullptr;
    return ok_;
  }

 private:
  std::FILE* file_;
  bool ok_ = true;
};

}  // namespace

bool writeMixedArchive(const std::string& path, uint64_t decodedBytes, ArchiveStats& stats, bool oneEntry) {
  stats = {};
  FileWriter file(path);
  if (!file.ok()) return false;
  std::string whole;
  std::mt19937 rng(20240601);
  for (std::size_t k = 0; stats.decodedBytes < decodedBytes; ++k) {
    const EntryKind& kind = CYCLE[k % std::size(CYCLE)];
    const uint64_t left = decodedBytes - stats.decodedBytes;
    std::string data;
    const std::size_t size =
        kind.what == EntryKind::RAW_IMAGE ? rawImageSize(kind.width, kind.height) : kind.size;
    // An entry that no longer fits is replaced by text of exactly the missing length, which ends
    // the loop. For a target of 100000, the first image takes 77844 bytes and a text entry the
    // other 22156.
    if (size > left) {
      data = textLike(rng, static_cast<std::size_t>(left));
    } else if (kind.what == EntryKind::RAW_IMAGE) {
      data = rawImage(rng, kind.width, kind.height);
      ++stats.rawImageEntries;
      stats.rawImageBytes += data.size();
      stats.bmpBytes += bmpSizeDoubled(kind.width, kind.height);
    } else if (kind.what == EntryKind::TEXT) {
      data = textLike(rng, size);
    } else if (kind.what == EntryKind::TABLE) {
      data = tableLike(rng, size);
    } else {
      data = noise(rng, size);
    }
    stats.decodedBytes += data.size();
    // The raw image counters above still count the pieces inside the single entry; entries and
    // fileBytes are set after the loop.
    if (oneEntry) {
      whole += data;
      continue;
    }
    // One entry with its fill up to the next sector boundary: entries laid one after
    // another make the archive.
    const std::string entry = test::buildArchive({test::codedEntry(test::lzssEncode(data))});
    file.put(entry);
    ++stats.entries;
    stats.fileBytes += entry.size();
  }
  if (oneEntry) {
    const std::string entry = test::buildArchive({test::codedEntry(test::lzssEncode(whole))});
    file.put(entry);
    stats.entries = 1;
    stats.fileBytes = entry.size();
  }
  return file.close();
}

bool writePictureArchive(const std::string& path, uint64_t entries, PictureArchiveStats& stats) {
  stats = {};
  FileWriter file(path);
  if (!file.ok()) return false;
  std::mt19937 rng(20240917);
  for (uint64_t k = 0; k < entries; ++k) {
    std::string data;
    if (k % 3 == 0) {
      data = rawImage(rng, 320, 224);
      ++stats.rawImageEntries;
    } else if (k % 3 == 1) {
      const std::string pixels = pictureLike(rng, 320, 240);
      test::BmpMemberShape shape;
      shape.width = 320;
      shape.height = 240;
      shape.block = test::rawPalette(static_cast<int>(rng() % 256));
      // Reads pixels by reference, so the member must be built while that string is alive. A width
      // of 320 is already a multiple of 4, so no fill columns need handling, unlike in
      // writeBmpSequence.
      shape.pixel = [&pixels](uint32_t row, uint32_t column) {
        return static_cast<uint8_t>(pixels[row * 320 + column]);
      };
      data = test::buildBmpSequence({test::buildBmpMember(shape)});
      ++stats.bmpEntries;
    } else {
      data = textLike(rng, 64 << 10);
      ++stats.textEntries;
    }
    const std::string entry = test::buildArchive({test::codedEntry(test::lzssEncode(data))});
    file.put(entry);
    ++stats.entries;
    stats.decodedBytes += data.size();
    stats.fileBytes += entry.size();
  }
  return file.close();
}

bool writeOneByteEntries(const std::string& path, uint64_t entries) {
  FileWriter file(path);
  if (!file.ok()) return false;
  // Coded once and written repeatedly, so the entries are identical. A count of zero leaves an
  // empty file.
  const std::string entry = test::buildArchive({test::codedEntry(test::lzssEncode("A"))});
  for (uint64_t k = 0; k < entries; ++k) file.put(entry);
  return file.close();
}

bool writeBmpSequence(const std::string& path, int members, int width, int height,
                      uint64_t& outputBytes) {
  outputBytes = 0;
  FileWriter file(path);
  if (!file.ok()) return false;
  std::mt19937 rng(4711);
  for (int m = 0; m < members; ++m) {
    const std::string pixels = pictureLike(rng, width, height);
    test::BmpMemberShape shape;
    shape.width = width;
    shape.height = height;
    // Keeps the low 8 bits, so seeds repeat after 256 members.
    shape.seed = static_cast<uint8_t>(m);
    // Columns past the width are the rows' fill to whole 32-bit words.
    shape.pixel = [&pixels, width](uint32_t row, uint32_t column) -> uint8_t {
      // With width 322, columns 322 and 323 give 0 instead of reading into the next row's pixels.
      return column < static_cast<uint32_t>(width)
                 ? static_cast<uint8_t>(pixels[row * static_cast<uint32_t>(width) + column])
                 : 0;
    };
    file.put(test::buildBmpSequence({test::buildBmpMember(shape)}));
    outputBytes += bmpSizeDoubled(width, height);
  }
  return file.close();
}

bool writeRawImageFile(const std::string& path, int pictures, int width, int height,
                       uint64_t& outputBytes) {
  outputBytes = 0;
  // The pictures are made before the file is opened, since the builder takes the whole list at
  // once. All of them are held in memory, and outputBytes is already filled in when opening fails.
  std::mt19937 rng(815);
  std::vector<test::RawPicture> list;
  for (int p = 0; p < pictures; ++p) {
    test::RawPicture picture;
    picture.width = static_cast<int16_t>(width);
    picture.height = static_cast<int16_t>(height);
    picture.palette = test::rawPalette(p);
    picture.pixels = pictureLike(rng, width, height);
    list.push_back(std::move(picture));
    outputBytes += bmpSizeDoubled(width, height);
  }
  FileWriter file(path);
  if (!file.ok()) return false;
  file.put(test::rawImageFile(list));
  return file.close();
}

}  // namespace torvex::bench
