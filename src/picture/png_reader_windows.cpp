// PNG of every colour type and bit depth on Windows, through the system's own Windows
// Imaging Component, with the same results as the reader on other systems: colours at 8
// bits per channel (16-bit samples keep their high byte), alpha and transparency not read,
// no gamma applied; an indexed PNG also gives its palette in file order and its indices.
// The header is read from the file's own bytes, so that its checks, its limits and the kind
// it tells are the same whatever decoder the system has.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <wincodec.h>

#include <cstdio>
#include <cstring>

#include "picture/edited_picture.h"
#include "common/bytes.h"
#include "picture/com_windows.h"

namespace torvex {

namespace {

constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Values of the colour type byte in IHDR, which is compared as read. Types 1 and 5 do not exist
// and are refused by depthFitsColourType.
constexpr uint8_t COLOUR_GREY = 0;
constexpr uint8_t COLOUR_RGB = 2;
constexpr uint8_t COLOUR_INDEXED = 3;
constexpr uint8_t COLOUR_GREY_ALPHA = 4;
constexpr uint8_t COLOUR_RGBA = 6;
// The largest width or height PNG allows.
constexpr uint32_t PNG_DIMENSION_LIMIT = 0x7FFFFFFFu;

// readHeaderChunk fills these fields before it checks them, so they hold usable values only after
// it has returned true.
struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bitDepth = 0;
  uint8_t colourType = 0;
};

// PNG stores its numbers high byte first: the bytes 00 00 01 2C give 300. Each byte is widened to
// uint32_t before its shift, since a first byte of 0x80 or more shifted as an int would reach the
// sign bit.
uint32_t readBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The CRC-32 that PNG uses, worked out bit by bit without a table: its one caller passes 17 bytes,
// so speed does not matter.
uint32_t crc32(const uint8_t* data, std::size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Both arguments are raw bytes of the file and may hold anything. An indexed picture has no depth
// of 16, as its palette has at most 256 entries. Types not listed are refused here, so the code
// behind the header check meets only the five above.
bool depthFitsColourType(uint8_t colourType, uint8_t depth) {
  switch (colourType) {
    case COLOUR_GREY: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case COLOUR_INDEXED: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case COLOUR_RGB:
    case COLOUR_GREY_ALPHA:
    case COLOUR_RGBA: return depth == 8 || depth == 16;
    default: return false;
  }
}

std::string headerError(const char* reason) { return std::string("the PNG header cannot be read: ") + reason; }

// The signature and the IHDR chunk that must follow it, checked as a decoder checks them.
bool readHeaderChunk(ByteView file, PngHeader& header, std::string& error) {
  // Comes before the memcmp, which reads eight bytes whatever the file's size.
  if (file.size < sizeof PNG_SIGNATURE) {
    error = "the PNG file is too short for its signature";
    return false;
  }
  if (std::memcmp(file.data, PNG_SIGNATURE, sizeof PNG_SIGNATURE) != 0) {
    error = headerError("invalid signature");
    return false;
  }
  // Length, type, 13 bytes of data, CRC.
  constexpr std::size_t IHDR_END = 8 + 4 + 4 + 13 + 4;
  // IHDR_END is 33, so every read below, up to the CRC in bytes 29 to 32, stays inside the file.
  if (file.size < IHDR_END) {
    error = headerError("the file ends inside its header");
    return false;
  }
  const uint8_t* chunk = file.data + 8;
  // With the length known to be 13, the CRC's place at chunk + 8 + 13 is fixed, and the fields can
  // be read at constant offsets.
  if (readBe32(chunk) != 13 || std::memcmp(chunk + 4, "IHDR", 4) != 0) {
    error = headerError("the first chunk is no image header");
    return false;
  }
  // The CRC covers the type and the data, 4 + 13 bytes, but not the length field in front of them.
  if (crc32(chunk + 4, 4 + 13) != readBe32(chunk + 8 + 13)) {
    error = headerError("the image header's CRC does not match");
    return false;
  }
  const uint8_t* data = chunk + 8;
  header.width = readBe32(data);
  header.height = readBe32(data + 4);
  header.bitDepth = data[8];
  header.colourType = data[9];
  // No valid PNG has such sizes. The check below refuses sizes that PNG allows but that are beyond
  // this program's limit, and so has a text of its own.
  if (header.width == 0 || header.height == 0 || header.width > PNG_DIMENSION_LIMIT ||
      header.height > PNG_DIMENSION_LIMIT) {
    error = headerError("invalid width or height");
    return false;
  }
  if (header.width > MAX_EDITED_DIMENSION || header.height > MAX_EDITED_DIMENSION) {
    error = headerError("width or height beyond the limit");
    return false;
  }
  if (!depthFitsColourType(header.colourType, header.bitDepth)) {
    error = headerError("invalid colour type or bit depth");
    return false;
  }
  // PNG defines only method 0 for compression and filtering. Interlace method 1 is let through as
  // well, and putting such rows in order is left to the codec.
  if (data[10] != 0 || data[11] != 0 || data[12] > 1) {
    error = headerError("invalid compression, filter or interlace method");
    return false;
  }
  // The product is taken in 64 bits: 65536 by 65536 would come out as 0 in 32 bits and pass the
  // limit.
  if (uint64_t{header.width} * header.height > MAX_EDITED_PIXELS) {
    error = tooLargeText("PNG", header.width, header.height);
    return false;
  }
  return true;
}

// The code is printed as eight hexadecimal digits, such as 0x8007000E for a lack of memory. The
// formatted part takes 44 characters, well within the buffer.
std::string systemError(const char* what, HRESULT code) {
  char text[96];
  std::snprintf(text, sizeof text, ": Windows Imaging Component error 0x%08lX",
                static_cast<unsigned long>(code));
  return std::string("the PNG ") + what + text;
}

// The file's first frame, decoded by the system's PNG codec from memory.
struct Decoding {
  // Declared in the order openFrame fills them, and destroyed in reverse, so that the frame goes
  // before the decoder, stream and factory it came from. The factory is kept because readIndexed
  // and readConverted create their palette and converter with it.
  Com<IWICImagingFactory> factory;
  Com<IWICStream> stream;
  Com<IWICBitmapDecoder> decoder;
  Com<IWICBitmapFrameDecode> frame;
};

// Needs COM ready on the calling thread, which readPngPicture sees to first. Each step runs only
// if the one before it succeeded, so result still holds the first failure when it is tested. On
// failure d may be partly filled.
bool openFrame(ByteView file, const PngHeader& header, Decoding& d, std::string& error) {
  HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWICImagingFactory, reinterpret_cast<void**>(d.factory.put()));
  if (FAILED(result)) {
    error = systemError("decoder cannot be had", result);
    return false;
  }
  // InitializeFromMemory takes a 32-bit length, and the cast below would silently cut a larger
  // size down to its low 32 bits.
  if (file.size > 0xFFFFFFFFu) {
    error = "the PNG file is larger than Windows decodes";
    return false;
  }
  result = d.factory->CreateStream(d.stream.put());
  // The stream only reads the bytes, which stay where they are until the decoding ends.
  if (SUCCEEDED(result)) {
    result = d.stream->InitializeFromMemory(const_cast<BYTE*>(file.data), static_cast<DWORD>(file.size));
  }
  if (SUCCEEDED(result)) result = d.factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, d.decoder.put());
  if (SUCCEEDED(result)) result = d.decoder->Initialize(d.stream.get(), WICDecodeMetadataCacheOnDemand);
  if (SUCCEEDED(result)) result = d.decoder->GetFrame(0, d.frame.put());
  if (FAILED(result)) {
    error = systemError("picture cannot be decoded", result);
    return false;
  }
  UINT width = 0;
  UINT height = 0;
  result = d.frame->GetSize(&width, &height);
  if (FAILED(result)) {
    error = systemError("picture cannot be decoded", result);
    return false;
  }
  // The caller's arrays and the row buffers are sized from the header. A frame of another size
  // would lead to rows asked for outside it, or to pixels never filled.
  if (width != header.width || height != header.height) {
    error = "the PNG picture cannot be decoded: its size differs from its header's";
    return false;
  }
  return true;
}

// Sets bits only when it returns true; for any other format the caller's value stays as it was.
bool isIndexedFormat(const WICPixelFormatGUID& format, uint32_t& bits) {
  const struct {
    const GUID* format;
    uint32_t bits;
  } indexed[] = {{&GUID_WICPixelFormat1bppIndexed, 1},
                 {&GUID_WICPixelFormat2bppIndexed, 2},
                 {&GUID_WICPixelFormat4bppIndexed, 4},
                 {&GUID_WICPixelFormat8bppIndexed, 8}};
  for (const auto& known : indexed) {
    if (IsEqualGUID(format, *known.format)) {
      bits = known.bits;
      return true;
    }
  }
  return false;
}

// Every row of source, one at a time, in rows of rowBytes bytes handed to take(y, row).
template <class Take>
bool eachRow(IWICBitmapSource* source, uint32_t width, uint32_t height, std::size_t rowBytes, Take take,
             std::string& error) {
  // One buffer serves all rows, so take must copy what it needs before it returns.
  Bytes row;
  if (!row.allocate(rowBytes)) {
    error = "not enough memory for the edited picture";
    return false;
  }
  for (uint32_t y = 0; y < height; ++y) {
    // A rectangle one row high and the full width. As the buffer holds just that row, rowBytes is
    // both the stride and the buffer's size. The casts to INT fit because the header check keeps
    // both dimensions below 2^31.
    const WICRect rect{0, static_cast<INT>(y), static_cast<INT>(width), 1};
    const HRESULT result =
        source->CopyPixels(&rect, static_cast<UINT>(rowBytes), static_cast<UINT>(rowBytes), row.data());
    if (FAILED(result)) {
      error = systemError("picture cannot be decoded", result);
      return false;
    }
    // A false from take stops the reading, and take has set error itself by then.
    if (!take(y, row.data())) return false;
  }
  return true;
}

// depth is the width of an index in the codec's rows, not the header's bit depth. The palette is
// read before the rows because each index is checked against its size and turned into a colour at
// once.
bool readIndexed(Decoding& d, uint32_t depth, EditedPicture& picture, std::string& error) {
  Com<IWICPalette> palette;
  HRESULT result = d.factory->CreatePalette(palette.put());
  if (SUCCEEDED(result)) result = d.frame->CopyPalette(palette.get());
  UINT count = 0;
  if (SUCCEEDED(result)) result = palette->GetColorCount(&count);
  WICColor colours[256] = {};
  UINT got = 0;
  // The count asked for is held to the array's 256 entries, and got tells how many were really
  // filled in.
  if (SUCCEEDED(result)) result = palette->GetColors(count < 256 ? count : 256, colours, &got);
  if (FAILED(result)) {
    error = systemError("palette cannot be read", result);
    return false;
  }
  picture.paletteSize = got;
  for (UINT i = 0; i < got; ++i) picture.palette[i] = colours[i] & 0xFFFFFFu;  // 0xAARRGGBB

  // Packed indices, the leftmost pixel in the high bits.
  const std::size_t rowBytes = (std::size_t{picture.width} * depth + 7) / 8;
  // rowBytes is rounded up to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
  return eachRow(
      d.frame.get(), picture.width, picture.height, rowBytes,
      [&](uint32_t y, const uint8_t* row) {
        for (uint32_t x = 0; x < picture.width; ++x) {
          // For depth 2 and x = 5, bit is 10: the index lies in byte 1, shifted down by 8 - 2 - 2
          // = 4 and masked with 3. At depth 8 the shift is 0 and the mask 255, so the byte is the
          // index.
          const uint64_t bit = uint64_t{x} * depth;
          const uint32_t index = (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
          // Keeps the palette lookup below within the entries the file gave. Pixels before the bad
          // one are already stored by then, so a picture that failed must not be used.
          if (index >= picture.paletteSize) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "the PNG pixel at %u, %u has the index %u, beyond its palette of %u entries", x, y,
                          index, picture.paletteSize);
            error = text;
            return false;
          }
          const uint64_t at = uint64_t{y} * picture.width + x;
          picture.indices[at] = static_cast<uint8_t>(index);
          picture.colours[at] = picture.palette[index];
        }
        return true;
      },
      error);
}

// 16-bit samples as the system's codec gives them (little-endian words, red first): the
// high byte of each is kept, as no converter of the system's is asked to scale them.
bool readSixteenBit(Decoding& d, uint32_t channels, EditedPicture& picture, std::string& error) {
  const std::size_t rowBytes = std::size_t{picture.width} * channels * 2;
  return eachRow(
      d.frame.get(), picture.width, picture.height, rowBytes,
      [&](uint32_t y, const uint8_t* row) {
        for (uint32_t x = 0; x < picture.width; ++x) {
          const uint8_t* p = row + std::size_t{x} * channels * 2;
          // The high byte of a little-endian word is its second: the sample 0x1234 lies as 34 12,
          // and p[1] gives 0x12.
          const uint32_t r = p[1];
          // A grey picture has one channel, which is repeated for green and blue. With four
          // channels the alpha in p[6] and p[7] is skipped.
          const uint32_t g = channels >= 3 ? p[3] : r;
          const uint32_t b = channels >= 3 ? p[5] : r;
          picture.colours[uint64_t{y} * picture.width + x] = (r << 16) | (g << 8) | b;
        }
        return true;
      },
      error);
}

// Takes all formats without a reader of their own through one layout of 4 bytes a pixel. Its alpha
// is straight, not premultiplied, so the colours of transparent pixels come through undarkened
// once the alpha is dropped.
bool readConverted(Decoding& d, EditedPicture& picture, std::string& error) {
  Com<IWICFormatConverter> converter;
  HRESULT result = d.factory->CreateFormatConverter(converter.put());
  if (SUCCEEDED(result)) {
    result = converter->Initialize(d.frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr,
                                   0.0, WICBitmapPaletteTypeCustom);
  }
  if (FAILED(result)) {
    error = systemError("picture cannot be decoded", result);
    return false;
  }
  // The rows are drawn from the converter, not the frame, and it converts what each CopyPixels
  // call asks for.
  return eachRow(
      converter.get(), picture.width, picture.height, std::size_t{picture.width} * 4,
      [&](uint32_t y, const uint8_t* row) {
        for (uint32_t x = 0; x < picture.width; ++x) {
          // blue, green, red, alpha
          picture.colours[uint64_t{y} * picture.width + x] = loadBgr(row + std::size_t{x} * 4);
        }
        return true;
      },
      error);
}

}  // namespace

// Needs neither COM nor the system's decoder, so it can succeed for a file whose pixel data is
// damaged. header is left untouched on failure.
bool readPngHeader(ByteView file, EditedHeader& header, std::string& error) {
  PngHeader png;
  if (!readHeaderChunk(file, png, error)) return false;
  header.width = png.width;
  header.height = png.height;
  header.kind = pngKindText(png.colourType, png.bitDepth);
  return true;
}

// The header's checks, the size limit and the memory come first, so the decoder is started only
// for a picture that can be kept. After a false, picture may be partly filled.
bool readPngPicture(ByteView file, uint64_t maxPixels, EditedPicture& picture, std::string& error) {
  PngHeader header;
  if (!readHeaderChunk(file, header, error)) return false;
  const uint64_t pixels = uint64_t{header.width} * header.height;
  // Only the number of pixels is compared, not the shape: 200 by 50 passes a limit of 10000 just
  // as 100 by 100 does.
  if (pixels > maxPixels) {
    error = "the PNG picture is larger than the picture it replaces";
    return false;
  }
  // Set before the decoding because the row readers take their width and height from picture.
  picture.width = header.width;
  picture.height = header.height;
  picture.indexed = header.colourType == COLOUR_INDEXED;
  if (!picture.colours.allocate(pixels) || (picture.indexed && !picture.indices.allocate(pixels))) {
    error = "not enough memory for the edited picture";
    return false;
  }

  // Declared before d and so destroyed after it: the interfaces in d must be gone before the
  // thread's use of COM ends.
  const ComApartment apartment;
  if (!apartment.usable()) {
    error = systemError("decoder cannot be had", apartment.result());
    return false;
  }
  Decoding d;
  if (!openFrame(file, header, d, error)) return false;
  WICPixelFormatGUID format{};
  const HRESULT result = d.frame->GetPixelFormat(&format);
  if (FAILED(result)) {
    error = systemError("picture cannot be decoded", result);
    return false;
  }
  uint32_t depth = 0;
  // indexed comes from the header, format from the codec, and the two may disagree. Converting to
  // colours instead would leave picture.indices unfilled while picture.indexed says they are
  // there, so that case is an error.
  if (picture.indexed) {
    // The indices as the codec packs them, which may be wider than the file's.
    if (!isIndexedFormat(format, depth)) {
      error = "the PNG picture cannot be decoded: the system's decoder gives no palette indices";
      return false;
    }
    return readIndexed(d, depth, picture, error);
  }
  // The number passed is the count of 16-bit words a pixel has in that format, from which
  // readSixteenBit derives its row size. Any format not matched here goes to readConverted.
  if (IsEqualGUID(format, GUID_WICPixelFormat16bppGray)) return readSixteenBit(d, 1, picture, error);
  if (IsEqualGUID(format, GUID_WICPixelFormat48bppRGB)) return readSixteenBit(d, 3, picture, error);
  if (IsEqualGUID(format, GUID_WICPixelFormat64bppRGBA)) return readSixteenBit(d, 4, picture, error);
  return readConverted(d, picture, error);
}

}  // namespace torvex
