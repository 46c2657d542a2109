/*
 * Encodes one picture into a complete PNG file in memory, through a libspng context that lives for
 * a single call. The options and the header go in first, then the palette of an indexed picture,
 * then all the pixels at once; a status other than 0 skips the steps after it and comes back as
 * text in error. The finished bytes are copied into the caller's vector.
 */
#include "spng_png_writer.h"

#include <spng.h>

#include <cstdlib>
#include <memory>

namespace torvex::bench {

namespace {

// Lets unique_ptr free the context on every way out, the early returns included.
struct ContextRelease {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

}  // namespace

bool encodePngThroughSpng(const PngImage& image, std::vector<uint8_t>& file, std::string& error) {
  file.clear();
  std::unique_ptr<spng_ctx, ContextRelease> context(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!context) {
    error = "not enough memory to write a PNG file";
    return false;
  }
  spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(context.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
  spng_set_option(context.get(), SPNG_IMG_COMPRESSION_STRATEGY, 0);  // Z_DEFAULT_STRATEGY
  if (image.indexed) spng_set_option(context.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
  spng_ihdr header{};
  header.width = image.width;
  header.height = image.height;
  header.bit_depth = 8;
  header.color_type = image.indexed ? SPNG_COLOR_TYPE_INDEXED : SPNG_COLOR_TYPE_TRUECOLOR;
  int status = spng_set_ihdr(context.get(), &header);
  if (status == 0 && image.indexed) {
    spng_plte plte{};
    plte.n_entries = static_cast<uint32_t>(image.palette.size());
    // plte.entries has room for 256 colours, so the copy stops there whatever the palette's size.
    for (std::size_t i = 0; i < image.palette.size() && i < 256; ++i) {
      plte.entries[i].red = static_cast<uint8_t>(image.palette[i] >> 16);
      plte.entries[i].green = static_cast<uint8_t>(image.palette[i] >> 8);
      plte.entries[i].blue = static_cast<uint8_t>(image.palette[i]);
      plte.entries[i].alpha = 255;
    }
    status = spng_set_plte(context.get(), &plte);
  }
  if (status == 0) {
    // SPNG_FMT_PNG takes the pixels in the header's own layout, one byte an index or three bytes a
    // colour, and SPNG_ENCODE_FINALIZE ends the file in the same call.
    status = spng_encode_image(context.get(), image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG,
                               SPNG_ENCODE_FINALIZE);
  }
  if (status != 0) {
    error = std::string("cannot write a PNG file: ") + spng_strerror(status);
    return false;
  }
  std::size_t size = 0;
  int bufferStatus = 0;
  // The buffer now belongs to this function, not to the context, and must be released with free.
  void* bytes = spng_get_png_buffer(context.get(), &size, &bufferStatus);
  if (bytes == nullptr) {
    error = std::string("cannot write a PNG file: ") + spng_strerror(bufferStatus);
    return false;
  }
  try {
    file.assign(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + size);
  } catch (const std::bad_alloc&) {
    // The copy can run out of memory, and the buffer would leak if it were not freed here too.
    std::free(bytes);
    error = "not enough memory to write a PNG file";
    return false;
  }
  std::free(bytes);
  return true;
}

}  // namespace torvex::bench
