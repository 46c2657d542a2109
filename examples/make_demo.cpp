// Makes the demo archive: three entries drawn here, coded with the tests' LZSS encoder.
//   entry 0: a raw indexed image (a colour test pattern)
//   entry 1: a BMP entry holding two pictures, each on its own 2048-byte boundary
//   entry 2: a text that is no picture
// Usage: make_demo OUTPUT.ARC
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/lzss_encoder.h"

namespace {

void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void put32(std::string& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// 256 colours: a hue wheel in the first 192, a grey ramp in the rest. Entries are blue,
// green, red and a zero byte.
std::string palette() {
  std::string table;
  for (int i = 0; i < 256; ++i) {
    int r, g, b;
    if (i < 192) {
      const int sector = i / 32, step = (i % 32) * 8;
      const int up = step, down = 255 - step;
      const int rgb[6][3] = {{255, up, 0}, {down, 255, 0}, {0, 255, up}, {0, down, 255}, {up, 0, 255}, {255, 0, down}};
      r = rgb[sector][0];
      g = rgb[sector][1];
      b = rgb[sector][2];
    } else {
      r = g = b = (i - 192) * 4;
    }
    table += static_cast<char>(b);
    table += static_cast<char>(g);
    table += static_cast<char>(r);
    table += '\0';
  }
  return table;
}

// A raw indexed image: header (12, 1036, info offset), palette, info (4 bytes, width,
// height), pixels top row first.
std::string rawImage(int width, int height) {
  std::string file;
  put32(file, 12);
  put32(file, 1036);
  put32(file, 1036);
  file += palette();
  put32(file, 0);
  put16(file, static_cast<uint16_t>(width));
  put16(file, static_cast<uint16_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool band = y < height * 2 / 3;
      file += static_cast<char>(band ? (x * 192 / width) : 192 + x * 64 / width);
    }
  }
  return file;
}

// An 8-bit BMP file, rows stored bottom-up, drawn by pixelAt(x, y) with y from the top.
template <typename Draw>
std::string bmp(int width, int height, Draw pixelAt) {
  const int stride = (width + 3) / 4 * 4;
  const uint32_t size = 54 + 1024 + static_cast<uint32_t>(stride * height);
  std::string file = "BM";
  put32(file, size);
  put32(file, 0);
  put32(file, 54 + 1024);
  put32(file, 40);
  put32(file, static_cast<uint32_t>(width));
  put32(file, static_cast<uint32_t>(height));
  put16(file, 1);
  put16(file, 8);
  for (int i = 0; i < 6; ++i) put32(file, 0);
  file += palette();
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < stride; ++x) file += static_cast<char>(x < width ? pixelAt(x, y) : 0);
  }
  return file;
}

// Members of a BMP sequence start on multiples of 2048, with at least one byte of fill.
std::string sequence(const std::vector<std::string>& members) {
  std::string file;
  for (const std::string& member : members) {
    file += member;
    file.append(2048 - member.size() % 2048, '\0');
  }
  return file;
}

// An archive entry: magic, a reserved byte, the coded size, the coded bytes, and fill to the
// next sector boundary (at least one byte).
void appendEntry(std::string& archive, const std::string& decoded) {
  const std::string coded = torvex::test::lzssEncode(decoded);
  std::string entry("elfpak\x1A", 7);
  entry += '\0';
  put32(entry, static_cast<uint32_t>(coded.size()));
  entry += coded;
  entry.append(2048 - entry.size() % 2048, '\0');
  archive += entry;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo OUTPUT.ARC\n");
    return 2;
  }
  const std::string checkers = bmp(48, 32, [](int x, int y) { return ((x / 8 + y / 8) % 2) != 0 ? 20 : 240; });
  const std::string rings = bmp(48, 32, [](int x, int y) {
    const int dx = x - 24, dy = y - 16;
    return (dx * dx + dy * dy) / 24 % 6 * 32;
  });
  std::string archive;
  appendEntry(archive, rawImage(64, 48));
  appendEntry(archive, sequence({checkers, rings}));
  appendEntry(archive, "This entry of the demo archive holds text, not a picture: torvex stores it as decoded.\n");
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
  return out ? 0 : 1;
}
