// Uncompressed 8-bit BMP files from a picture of palette indices held whole in memory.
// The caller creates the file, calls writeBmpHeaders, writes the 1024-byte colour table
// itself, calls writeBmpRows and closes the file.
#pragma once

#include <cstdint>

#include "convert/run_context.h"
#include "image/bmp_layout.h"
#include "platform/file.h"
#include "report/messages.h"

namespace torvex {

// How writing a BMP file's bytes went.
enum class WriteResult {
  written,  // every byte was accepted
  failed,   // a failure, reported on the console
};

// The file and information headers (54 bytes) for a picture of width x height, every row
// stored twice under doubleLines. Nothing to report: the output buffers them, and a medium
// that refuses them refuses the rows or the close behind them too.
void writeBmpHeaders(const ConversionOptions& options, OutputFile& output, int16_t width,
                     int16_t height);

// The pixel rows, from a buffer of height rows of bmpRowStride(width) bytes, the top row
// of the picture first. The output stands at BMP_DATA_OFFSET. Rows go out bottom row
// first, each twice under doubleLines; under flipVertical every buffer row is placed at
// its own position so that the picture is stored upside down. written when every row copy
// was accepted; at the first short write MSG_WRITE_ERROR is printed and failed returned at
// once.
WriteResult writeBmpRows(Console& console, const ConversionOptions& options, const uint8_t* pixels,
                 OutputFile& output, int32_t width, int32_t height);

}  // namespace torvex
