// Writes the inputs of bench/limits.sh into a directory, with the expected bytes of a
// sample of their outputs:
//   MANY.ARC   100,000 entries of other data, entry i decoding to "entry NNNNNN of MANY.ARC\n"
//   BIG.ARC    one entry that decodes to 1 GiB: "LIMITS!\n", zeros, "OK" (coded 8.5:1)
//   SEQ.BIN    a BMP sequence of 10,000 members of 64 x 32 pixels, each telling its number
//   raw/       10,000 raw image files R0000.BIN ... R9999.BIN of 32 x 16 pixels
//   expect/    the outputs those inputs must give, for a sample of numbers
// Build: g++ -O2 -std=c++20 bench/make_limits.cpp -o make_limits; run: make_limits DIR
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "support/le_fields.h"

namespace {

constexpr int SECTOR = 2048;
constexpr int ARCHIVE_ENTRIES = 100000;
constexpr int64_t BIG_SIZE = int64_t{1} << 30;
constexpr int SEQUENCE_MEMBERS = 10000;
constexpr int RAW_FILES = 10000;

using torvex::test::appendLe16;
using torvex::test::appendLe32;

std::string archiveHeader(uint32_t packedSize) {
  std::string header("elfpak\x1A", 7);
  header += '\0';
  appendLe32(header, packedSize);
  return header;
}

// Literals only: a flag byte 0xFF before every eight bytes.
std::string literalCoded(const std::string& data) {
  std::string coded;
  for (std::size_t i = 0; i < data.size(); i += 8) {
    coded += '\xFF';
    coded += data.substr(i, 8);
  }
  return coded;
}

std::string entryText(int i) {
  char text[64];
  std::snprintf(text, sizeof text, "entry %06d of MANY.ARC\n", i);
  return text;
}

std::string palette(int seed) {
  std::string p;
  for (int i = 0; i < 1024; ++i) p += static_cast<char>((i * 7 + seed * 13) & 0xFF);
  return p;
}

// An 8-bit BMP file of the rows given bottom row first. The size of the pixel data is
// stated, as most writers do, or left 0, as torvex writes it for raw images.
std::string bmpFile(int width, const std::vector<std::string>& rowsBottomUp, const std::string& colours,
                    bool statePixelSize = true) {
  const auto stride = static_cast<uint32_t>((width + 3) / 4 * 4);
  std::string out = "BM";
  appendLe32(out, static_cast<uint32_t>(54 + colours.size() + stride * rowsBottomUp.size()));
  appendLe32(out, 0);
  appendLe32(out, static_cast<uint32_t>(54 + colours.size()));
  appendLe32(out, 40);
  appendLe32(out, static_cast<uint32_t>(width));
  appendLe32(out, static_cast<uint32_t>(rowsBottomUp.size()));
  appendLe16(out, 1);
  appendLe16(out, 8);
  appendLe32(out, 0);
  appendLe32(out, statePixelSize ? stride * static_cast<uint32_t>(rowsBottomUp.size()) : 0);
  for (int i = 0; i < 4; ++i) appendLe32(out, 0);
  out += colours;
  for (const std::string& row : rowsBottomUp) out += row + std::string(stride - row.size(), '\0');
  return out;
}

std::string sequenceMember(int i) {
  std::vector<std::string> rows;
  for (int r = 0; r < 32; ++r) {
    std::string row;
    for (int c = 0; c < 64; ++c) row += static_cast<char>((i * 7 + r * 3 + c) & 0xFF);
    rows.push_back(row);
  }
  rows[0].replace(0, 4, std::string{static_cast<char>(i & 0xFF), static_cast<char>(i >> 8), 'S', 'Q'});
  return bmpFile(64, rows, palette(i));
}

struct RawPicture {
  std::string file;      // the raw image file
  std::string expected;  // its BMP output
};

RawPicture rawPicture(int i) {
  constexpr int W = 32;
  constexpr int H = 16;
  RawPicture p;
  appendLe32(p.file, 12);
  appendLe32(p.file, 1036);
  appendLe32(p.file, 1036);
  const std::string colours = palette(i + 1);
  p.file += colours;
  appendLe32(p.file, 0);
  appendLe16(p.file, W);
  appendLe16(p.file, H);
  std::vector<std::string> topDown;
  for (int r = 0; r < H; ++r) {
    std::string row;
    for (int c = 0; c < W; ++c) row += static_cast<char>((i * 5 + r * 11 + c * 3) & 0xFF);
    p.file += row;
    topDown.push_back(row);
  }
  p.expected = bmpFile(W, std::vector<std::string>(topDown.rbegin(), topDown.rend()), colours, false);
  return p;
}

bool write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool writeManyArchive(const std::string& dir) {
  std::ofstream out(dir + "/MANY.ARC", std::ios::binary | std::ios::trunc);
  for (int i = 0; i < ARCHIVE_ENTRIES; ++i) {
    const std::string coded = literalCoded(entryText(i));
    std::string entry = archiveHeader(static_cast<uint32_t>(coded.size())) + coded;
    entry.resize(SECTOR, '\0');  // 12 + packedSize < 2048: the next entry is one sector on
    out.write(entry.data(), SECTOR);
  }
  for (int i : {0, 1, 5000, 9999, 32767}) {
    char name[64];
    std::snprintf(name, sizeof name, "/expect/MANY_%02d.BIN", i);
    if (!write(dir + name, entryText(i))) return false;
  }
  return static_cast<bool>(out);
}

// Back-references to 18 zeros, eight to a group (17 coded bytes for 144 decoded): window
// index 100 and what follows it is never written with anything but zeros.
bool writeBigArchive(const std::string& dir) {
  const std::string head = "LIMITS!\n";
  const std::string tail = "OK";
  const std::string reference{static_cast<char>((100 - 18) & 0xFF), '\x0F'};  // index 100, 18 bytes
  std::string group(1, '\0');
  for (int k = 0; k < 8; ++k) group += reference;
  const int64_t zeros = BIG_SIZE - static_cast<int64_t>(head.size() + tail.size());
  const int64_t groups = zeros / 144;
  const int64_t lastReferences = (zeros % 144) / 18;
  if ((zeros % 144) % 18 != 0) return false;
  // The last group: its references, then the two literals of the tail.
  std::string last(1, static_cast<char>(0x3 << lastReferences));
  for (int64_t k = 0; k < lastReferences; ++k) last += reference;
  last += tail;
  const std::string first = literalCoded(head);
  const int64_t packed = static_cast<int64_t>(first.size()) + groups * 17 + static_cast<int64_t>(last.size());

  std::ofstream out(dir + "/BIG.ARC", std::ios::binary | std::ios::trunc);
  const std::string header = archiveHeader(static_cast<uint32_t>(packed)) + first;
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  std::string block;
  for (int k = 0; k < 4096; ++k) block += group;
  for (int64_t done = 0; done < groups;) {
    const int64_t now = std::min<int64_t>(4096, groups - done);
    out.write(block.data(), static_cast<std::streamsize>(now * 17));
    done += now;
  }
  out.write(last.data(), static_cast<std::streamsize>(last.size()));
  const int64_t end = 12 + packed;
  const std::string fill(static_cast<std::size_t>(SECTOR - end % SECTOR), '\0');
  out.write(fill.data(), static_cast<std::streamsize>(fill.size()));
  return static_cast<bool>(out);
}

bool writeSequence(const std::string& dir) {
  std::ofstream out(dir + "/SEQ.BIN", std::ios::binary | std::ios::trunc);
  for (int i = 0; i < SEQUENCE_MEMBERS; ++i) {
    std::string member = sequenceMember(i);
    const std::size_t span = SECTOR * (member.size() / SECTOR + 1);
    member.resize(span, '\xEE');
    out.write(member.data(), static_cast<std::streamsize>(member.size()));
  }
  for (int i : {0, 1, 5000, 9999}) {
    char name[64];
    if (i == 0) {
      std::snprintf(name, sizeof name, "/expect/SEQ.BMP");
    } else {
      std::snprintf(name, sizeof name, "/expect/SEQ_%02d.BMP", i);
    }
    if (!write(dir + name, sequenceMember(i))) return false;
  }
  return static_cast<bool>(out);
}

bool writeRawFiles(const std::string& dir) {
  mkdir((dir + "/raw").c_str(), 0755);
  for (int i = 0; i < RAW_FILES; ++i) {
    const RawPicture p = rawPicture(i);
    char name[64];
    std::snprintf(name, sizeof name, "/raw/R%04d.BIN", i);
    if (!write(dir + name, p.file)) return false;
    if (i == 0 || i == 5000 || i == RAW_FILES - 1) {
      std::snprintf(name, sizeof name, "/expect/R%04d.BMP", i);
      if (!write(dir + name, p.expected)) return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_limits DIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  mkdir((dir + "/expect").c_str(), 0755);
  if (!writeManyArchive(dir) || !writeBigArchive(dir) || !writeSequence(dir) || !writeRawFiles(dir)) {
    std::cerr << "make_limits: cannot write the inputs in " << dir << "\n";
    return 1;
  }
  return 0;
}
