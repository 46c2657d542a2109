// Raw indexed images (a 12-byte header, a 256-colour palette, and 8-bit pixels at a
// position the header gives) to BMP files, one per picture of the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/run_context.h"
#include "platform/file.h"

namespace torvex {

// The first 12 bytes of every picture: headerSize 12, paletteEnd 1036, infoOffset.
inline constexpr std::size_t RAW_IMAGE_HEADER_SIZE = 12;
inline constexpr int32_t RAW_IMAGE_HEADER_VALUE = 12;
inline constexpr int32_t RAW_IMAGE_PALETTE_END = 1036;
// Four uninterpreted bytes, then width and height as signed 16-bit values.
inline constexpr std::size_t RAW_IMAGE_INFO_SIZE = 8;

// Every picture of the file, each to a BMP file in the output location: picture 0 under
// the input's stem (numbered _00 for an .ARC file), picture k under that stem and _k.
// fromArchive 1: the file is a work file of the archive extraction, which has announced
// picture 0 already; this call only ends its line. Returns 0 when reading ends at a short
// or foreign header, a short palette or picture information, or a header already met;
// -1 after a reported failure (input or output not opened, no memory, a failed write).
// outputStem, when not empty, names the outputs instead of the path's stem (a work file's
// own name is not the entry's).
int convertRawImage(RunContext& run, const std::string& path, int fromArchive, std::string_view outputStem = {});

// One picture: writes the BMP file to a work file beside outputPath, reading width x height
// pixels from input (missing ones take index 255) and taking the palette as its colour
// table, renames it to outputPath once it is complete (replacing a file or link there), then
// ends the console line. 0, or -1 after the failure was reported; after a failure the work
// file is gone and an earlier file at outputPath is as it was.
int writeRawImageBmp(RunContext& run, InputFile& input, const std::string& outputPath,
                     const uint8_t* palette, int16_t width, int16_t height);

}  // namespace torvex
