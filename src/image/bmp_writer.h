// Uncompressed 8-bit BMP files from a picture of palette indices held whole in memory.
// The caller creates the file, calls writeBmpHeaders, writes the 1024-byte colour table
// itself, calls writeBmpRows and closes the file.
#pragma once

#include <cstdint>

#include "driver/command_line.h"
#include "driver/messages.h"
#include "platform/file.h"

namespace torvex {

// Where the first pixel row starts: 14-byte file header, 40-byte information header and
// the 1024-byte colour table.
inline constexpr int32_t BMP_DATA_OFFSET = 1078;
inline constexpr int32_t BMP_FILE_HEADER_SIZE = 14;
inline constexpr int32_t BMP_INFO_HEADER_SIZE = 40;

// Bytes per stored row: the width rounded up to a multiple of 4 (0 for a width below 1).
int64_t bmpRowStride(int32_t width);

// The file and information headers (54 bytes) for a picture of width x height, every row
// stored twice under doubleLines. The results of the writes are not examined; returns 0.
int writeBmpHeaders(const ConversionOptions& options, OutputFile& output, int16_t width,
                    int16_t height);

// The pixel rows, from a buffer of height rows of bmpRowStride(width) bytes, the top row
// of the picture first. The output stands at BMP_DATA_OFFSET. Rows go out bottom row
// first, each twice under doubleLines; under flipVertical every buffer row is placed at
// its own position so that the picture is stored upside down. 0 when every row copy was
// accepted; at the first short write MSG_WRITE_ERROR is printed and -1 returned at once.
int writeBmpRows(Console& console, const ConversionOptions& options, const uint8_t* pixels,
                 OutputFile& output, int32_t width, int32_t height);

}  // namespace torvex
