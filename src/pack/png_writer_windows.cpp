#include "pack/png_writer.h"

namespace torvex::pack {

// This build writes no PNG files yet: unpack --bmp writes BMP files instead.
bool encodePng(const PngImage&, std::vector<uint8_t>& file, std::string& error) {
  file.clear();
  error = "this build of torvex-pack writes no PNG files; unpack with --bmp";
  return false;
}

}  // namespace torvex::pack
