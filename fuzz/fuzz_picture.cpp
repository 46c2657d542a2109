// The edited-picture readers (BMP and PNG) and the colour mapping of torvex-pack picture.
//
// Input: byte 0 the options (bit 0 --flipped, bit 1 --new-palette, bit 2 a picture of half
// the edited height, as written under -A; bit 3 a 4-bit BMP file instead of a raw image
// file; bit 4 the file is taken from the input instead, see below), the rest the edited
// picture. The readers must refuse or read it whole: a picture of
// width x height colours, each of an indexed picture its palette's colour at its index.
// Whatever they read then goes into a file made to fit its size; the result must be of the
// file's size, with every byte before the pixels as it was (the palette aside under
// --new-palette).
//
// With bit 4 set, byte 1 is the picture number, bytes 2 to 3 (little-endian) the length L
// of the file, the next L bytes the file (any bytes at all: a BMP or raw image file cut or
// damaged anywhere) and the rest the edited picture. Replacing must then fail with a reason
// or give a result of the file's size, and never read outside either input.
#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "fuzz_check.h"
#include "picture/edited_picture.h"
#include "picture/replace_picture.h"

namespace torvex::fuzz {
namespace {

// Pictures larger than this are read only as far as their headers, to keep runs fast.
constexpr uint64_t MAX_FUZZ_PIXELS = 1u << 16;

void put32(std::string& s, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A raw image file of one picture, or a 4-bit BMP file of one member, of that size.
std::string fileFor(uint32_t width, uint32_t height, bool bmp, std::size_t& pixelsAt) {
  if (bmp) {
    const uint32_t rowSize = (width * 4 + 31) / 32 * 4;
    std::string member(54 + 64 + std::size_t{rowSize} * height, '\x5A');
    member[0] = 'B';
    member[1] = 'M';
    put32(member, 2, static_cast<uint32_t>(member.size()));
    put32(member, 10, 54 + 64);
    put32(member, 14, 40);
    put32(member, 18, width);
    put32(member, 22, height);
    put32(member, 26, 1 | (4 << 16));
    put32(member, 30, 0);
    put32(member, 46, 0);
    for (uint32_t i = 0; i < 16; ++i) put32(member, 54 + 4 * i, i * 0x111111);
    pixelsAt = 54 + 64;
    return member;
  }
  std::string raw(12 + 1024 + 8 + std::size_t{width} * height, '\0');
  put32(raw, 0, 12);
  put32(raw, 4, 1036);
  put32(raw, 8, 1036);
  for (uint32_t i = 0; i < 256; ++i) put32(raw, 12 + 4 * i, i * 0x010101);
  raw[1036 + 4] = static_cast<char>(width & 0xFF);
  raw[1036 + 5] = static_cast<char>(width >> 8);
  raw[1036 + 6] = static_cast<char>(height & 0xFF);
  raw[1036 + 7] = static_cast<char>(height >> 8);
  for (std::size_t i = 1044; i < raw.size(); ++i) raw[i] = static_cast<char>(i * 7);
  pixelsAt = 1044;
  return raw;
}

}  // namespace
}  // namespace torvex::fuzz

namespace torvex::fuzz {
namespace {

// The file and the edited picture both from the input, each in a buffer of its own size so
// that a read past either end is caught.
int replaceInGivenFile(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t flags = data[0];
  const std::size_t fileSize = std::size_t{data[2]} | (std::size_t{data[3]} << 8);
  if (size - 4 < fileSize) return 0;
  const std::vector<uint8_t> file(data + 4, data + 4 + fileSize);
  const std::vector<uint8_t> edited(data + 4 + fileSize, data + size);
  PictureOptions options;
  options.picture = data[1] & 0x0F;
  options.flipped = (flags & 1) != 0;
  options.newPalette = (flags & 2) != 0;
  Bytes result;
  std::string error;
  const ByteView fileView{file.data(), file.size()};
  const ByteView editedView{edited.data(), edited.size()};
  EditedHeader header;
  std::string headerError;
  if (readEditedHeader(editedView, header, headerError) &&
      uint64_t{header.width} * header.height > MAX_FUZZ_PIXELS) {
    return 0;
  }
  if (!replacePicture(fileView, editedView, options, result, error)) {
    FUZZ_CHECK(!error.empty() && result.empty());
    return 0;
  }
  FUZZ_CHECK(result.size() == file.size());
  return 0;
}

}  // namespace
}  // namespace torvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace torvex;
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  if ((flags & 16) != 0) return fuzz::replaceInGivenFile(data, size);
  const ByteView edited{data + 1, size - 1};

  EditedHeader header;
  std::string error;
  if (!readEditedHeader(edited, header, error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(header.width >= 1 && header.height >= 1);
  const uint64_t pixels = uint64_t{header.width} * header.height;
  if (pixels > fuzz::MAX_FUZZ_PIXELS) return 0;

  EditedPicture picture;
  if (!readEditedPicture(edited, pixels, picture, error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(picture.width == header.width && picture.height == header.height);
  FUZZ_CHECK(picture.colours.size() == pixels);
  if (picture.indexed) {
    FUZZ_CHECK(picture.indices.size() == pixels && picture.paletteSize <= 256);
    for (uint64_t i = 0; i < pixels; ++i) {
      FUZZ_CHECK(picture.indices[i] < picture.paletteSize);
      FUZZ_CHECK(picture.colours[i] == picture.palette[picture.indices[i]]);
    }
  }
  for (uint32_t colour : picture.colours) FUZZ_CHECK(colour <= 0xFFFFFF);

  // A file that holds a picture of this size (or half its height).
  const bool half = (flags & 4) != 0 && header.height % 2 == 0;
  const uint32_t height = half ? header.height / 2 : header.height;
  const bool bmp = (flags & 8) != 0;
  if (!bmp && (header.width > 32767 || height > 32767)) return 0;
  std::size_t pixelsAt = 0;
  const std::string file = fuzz::fileFor(header.width, height, bmp, pixelsAt);
  PictureOptions options;
  options.flipped = (flags & 1) != 0;
  options.newPalette = (flags & 2) != 0;
  Bytes result;
  const ByteView fileView{reinterpret_cast<const uint8_t*>(file.data()), file.size()};
  if (!replacePicture(fileView, edited, options, result, error)) {
    FUZZ_CHECK(!error.empty() && result.empty());
    return 0;
  }
  FUZZ_CHECK(result.size() == file.size());
  const std::size_t paletteAt = bmp ? 54 : 12;
  const std::size_t paletteEnd = bmp ? 54 + 64 : 1036;
  for (std::size_t i = 0; i < pixelsAt; ++i) {
    if (options.newPalette && i >= paletteAt && i < paletteEnd) continue;
    FUZZ_CHECK(result[i] == static_cast<uint8_t>(file[i]));
  }
  return 0;
}
