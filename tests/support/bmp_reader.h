// An independent reader of uncompressed Windows BMP files, as a picture viewer reads them,
// for checking what the tool writes: it knows nothing of how the tool writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torvex::test {

struct BmpPicture {
  uint32_t fileSizeField = 0;
  uint32_t pixelOffset = 0;
  uint32_t infoSize = 0;
  int32_t width = 0;
  int32_t height = 0;  // as stored: positive for bottom-up rows
  uint16_t planes = 0;
  uint16_t bitCount = 0;
  uint32_t compression = 0;
  std::string colorTable;  // the bytes between the information header and the pixels
  uint32_t stride = 0;     // bytes per stored row
  // The rows as a viewer shows them, top row first, each row's stride bytes.
  std::vector<std::string> rowsTopDown;
};

// nullopt (with the reason in *error) when a viewer could not show the file: no "BM", a
// file size field that is not the file's length, an information header other than 40
// bytes, planes other than 1, compression, or pixel rows past the end of the file.
std::optional<BmpPicture> parseBmp(const std::string& file, std::string* error = nullptr);

}  // namespace torvex::test
