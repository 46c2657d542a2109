#include "convert/bmp_writer.h"

#include "common/bytes.h"
#include "image/raw_image_layout.h"

namespace torvex {

static_assert(BMP_DATA_OFFSET == BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE + PALETTE_SIZE);

void writeBmpHeaders(const ConversionOptions& options, OutputFile& output, int16_t width,
                     int16_t height) {
  const int64_t factor = options.doubleLines ? 2 : 1;
  const int64_t storedRows = static_cast<int64_t>(height) * factor;
  // At most 1078 + 32768 x 65534 bytes: an unsigned 32-bit value holds it.
  const int64_t fileSize = BMP_DATA_OFFSET + bmpRowStride(width) * storedRows;

  uint8_t fileHeader[BMP_FILE_HEADER_SIZE] = {'B', 'M'};
  storeLe32(fileHeader + 2, static_cast<uint32_t>(fileSize));
  // Bytes 6-9: two reserved 16-bit fields, 0.
  storeLe32(fileHeader + 10, static_cast<uint32_t>(BMP_DATA_OFFSET));

  uint8_t infoHeader[BMP_INFO_HEADER_SIZE] = {};
  storeLe32(infoHeader + 0, static_cast<uint32_t>(BMP_INFO_HEADER_SIZE));
  storeLe32(infoHeader + 4, static_cast<uint32_t>(static_cast<int32_t>(width)));
  // Positive: the rows are stored bottom-up.
  storeLe32(infoHeader + 8, static_cast<uint32_t>(static_cast<int32_t>(storedRows)));
  storeLe16(infoHeader + 12, 1);  // colour planes
  storeLe16(infoHeader + 14, 8);  // bits per pixel
  // Compression, pixel data size, resolutions and colour counts stay 0.

  output.write(fileHeader, sizeof fileHeader);
  output.write(infoHeader, sizeof infoHeader);
}

WriteResult writeBmpRows(Console& console, const ConversionOptions& options, const uint8_t* pixels,
                 OutputFile& output, int32_t width, int32_t height) {
  const int64_t stride = bmpRowStride(width);
  const auto rowSize = static_cast<std::size_t>(stride);
  const int copies = options.doubleLines ? 2 : 1;
  // The last buffer row is handled first: appended, it becomes the bottom row of the
  // shown picture; placed at its own position under flipVertical, the top one.
  for (int64_t row = static_cast<int64_t>(height) - 1; row >= 0; --row) {
    if (options.flipVertical) {
      output.seekAbsolute(BMP_DATA_OFFSET + copies * stride * row);
    }
    const uint8_t* source = pixels + stride * row;
    for (int copy = 0; copy < copies; ++copy) {
      if (output.write(source, rowSize) != rowSize) {
        printMessage(console, MSG_WRITE_ERROR);
        return WriteResult::failed;
      }
    }
  }
  return WriteResult::written;
}

}  // namespace torvex
