// PNG of every colour type and bit depth, through libspng. Colours are decoded to 8 bits
// per channel (16-bit samples keep their high byte); alpha and transparency are not read;
// no gamma is applied. An indexed PNG also gives its palette and its indices.
#include <spng.h>

#include <cstdio>
#include <memory>

#include "picture/edited_picture.h"

namespace torvex {

namespace {

// Only its length is used in this reader, as the least a file must hold; the bytes themselves are
// left to libspng to check.
constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Ancillary chunks are not needed; these bound what libspng keeps of them.
constexpr std::size_t CHUNK_SIZE_LIMIT = std::size_t{1} << 26;
constexpr std::size_t CHUNK_CACHE_LIMIT = std::size_t{1} << 26;

// Lets unique_ptr end a context with spng_ctx_free, so that each early return below releases the
// decoder.
struct ContextFree {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

std::string libraryError(const char* what, int code) {
  return std::string("the PNG ") + what + ": " + spng_strerror(code);
}

// A decoder over the file with the header read and checked.
bool openPng(ByteView file, Context& context, spng_ihdr& ihdr, std::string& error) {
  if (file.size < sizeof PNG_SIGNATURE) {
    error = "the PNG file is too short for its signature";
    return false;
  }
  context.reset(spng_ctx_new(0));
  if (!context) {
    error = "not enough memory to read the PNG";
    return false;
  }
  // Set before the header is read, because spng_get_ihdr tests the width and height against these
  // limits.
  spng_set_image_limits(context.get(), MAX_EDITED_DIMENSION, MAX_EDITED_DIMENSION);
  spng_set_chunk_limits(context.get(), CHUNK_SIZE_LIMIT, CHUNK_CACHE_LIMIT);
  // The context reads straight from the file's bytes and keeps no copy, so they must stay in place
  // until the context is freed.
  int code = spng_set_png_buffer(context.get(), file.data, file.size);
  if (code == 0) code = spng_get_ihdr(context.get(), &ihdr);
  if (code != 0) {
    error = libraryError("header cannot be read", code);
    return false;
  }
  // Two sides within their limit can still make too many pixels: 20,000 x 20,000 is 400,000,000,
  // above 2^28 = 268,435,456. The product is taken in 64 bits, as 2^20 x 2^20 would wrap to 0 in
  // 32.
  if (uint64_t{ihdr.width} * ihdr.height > MAX_EDITED_PIXELS) {
    error = tooLargeText("PNG", ihdr.width, ihdr.height);
    return false;
  }
  return true;
}

}  // namespace

bool readPngHeader(ByteView file, EditedHeader& header, std::string& error) {
  Context context;
  spng_ihdr ihdr{};
  if (!openPng(file, context, ihdr, error)) return false;
  header.width = ihdr.width;
  header.height = ihdr.height;
  header.kind = pngKindText(ihdr.color_type, ihdr.bit_depth);
  return true;
}

namespace {

// The decoded image in `format`, whole. False with the reason in error.
bool decodeWhole(spng_ctx* context, int format, Bytes& bytes, std::string& error) {
  std::size_t size = 0;
  int result = spng_decoded_image_size(context, format, &size);
  if (result != 0) {
    error = libraryError("picture cannot be decoded", result);
    return false;
  }
  if (!bytes.allocate(size)) {
    error = "not enough memory for the edited picture";
    return false;
  }
  result = spng_decode_image(context, bytes.data(), bytes.size(), format, 0);
  if (result != 0) {
    error = libraryError("picture cannot be decoded", result);
    return false;
  }
  return true;
}

// An indexed PNG's palette, and its indices with the colours they show: packed indices, a
// row at a time, bit depth 1, 2, 4 or 8, the leftmost pixel in the high bits.
bool readIndexed(spng_ctx* context, const spng_ihdr& ihdr, EditedPicture& picture, std::string& error) {
  spng_plte plte{};
  const int code = spng_get_plte(context, &plte);
  if (code != 0) {
    error = libraryError("palette cannot be read", code);
    return false;
  }
  picture.paletteSize = plte.n_entries;
  for (uint32_t i = 0; i < plte.n_entries && i < 256; ++i) {
    const spng_plte_entry& e = plte.entries[i];
    picture.palette[i] = (uint32_t{e.red} << 16) | (uint32_t{e.green} << 8) | e.blue;
  }
  Bytes raw;
  if (!decodeWhole(context, SPNG_FMT_RAW, raw, error)) return false;
  const std::size_t rowBytes = raw.size() / ihdr.height;
  const uint32_t depth = ihdr.bit_depth;
  for (uint32_t y = 0; y < ihdr.height; ++y) {
    const uint8_t* row = raw.data() + rowBytes * y;
    for (uint32_t x = 0; x < ihdr.width; ++x) {
      const uint64_t bit = uint64_t{x} * depth;
      const uint32_t index = (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
      if (index >= picture.paletteSize) {
        char text[160];
        std::snprintf(text, sizeof text, "the PNG pixel at %u, %u has the index %u, beyond its palette of %u entries",
                      x, y, index, picture.paletteSize);
        error = text;
        return false;
      }
      const uint64_t at = uint64_t{y} * ihdr.width + x;
      picture.indices[at] = static_cast<uint8_t>(index);
      picture.colours[at] = picture.palette[index];
    }
  }
  return true;
}

// Any other PNG's colours, through libspng's 8-bit RGBA.
bool readColours(spng_ctx* context, uint64_t pixels, EditedPicture& picture, std::string& error) {
  Bytes rgba;
  if (!decodeWhole(context, SPNG_FMT_RGBA8, rgba, error)) return false;
  if (rgba.size() != pixels * 4) {
    error = "not enough memory for the edited picture";
    return false;
  }
  for (uint64_t i = 0; i < pixels; ++i) {
    const uint8_t* p = rgba.data() + 4 * i;
    picture.colours[i] = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  }
  return true;
}

}  // namespace

bool readPngPicture(ByteView file, uint64_t maxPixels, EditedPicture& picture, std::string& error) {
  Context context;
  spng_ihdr ihdr{};
  if (!openPng(file, context, ihdr, error)) return false;
  const uint64_t pixels = uint64_t{ihdr.width} * ihdr.height;
  if (pixels > maxPixels) {
    error = "the PNG picture is larger than the picture it replaces";
    return false;
  }
  picture.width = ihdr.width;
  picture.height = ihdr.height;
  picture.indexed = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
  if (!picture.colours.allocate(pixels) || (picture.indexed && !picture.indices.allocate(pixels))) {
    error = "not enough memory for the edited picture";
    return false;
  }
  return picture.indexed ? readIndexed(context.get(), ihdr, picture, error)
                         : readColours(context.get(), pixels, picture, error);
}

}  // namespace torvex
