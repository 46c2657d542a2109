// Raw indexed images (image/raw_image_layout.h) to BMP files, one per picture of the file.
#pragma once

#include <cstdint>
#include <string>

#include "convert/bmp_writer.h"
#include "convert/run_context.h"
#include "platform/file.h"

namespace torvex {

// Every picture of the file, each to a BMP file in the output location: picture 0 under
// the input's stem (numbered _00 for an .ARC file), picture k under that stem and _k.
// AnnouncedLine::open: picture 0 is announced already; this call only ends its line.
// goOn when reading ends at a short or foreign header, a short palette or picture
// information, or a header already met; stop after a reported failure (input or output not
// opened, no memory, a failed write).
// The input is open at its first byte; `path` names it.
Outcome convertRawImage(RunContext& run, InputFile& input, const std::string& path, AnnouncedLine line);
// The same, opening the input first (MSG_INPUT_OPEN_ERROR and stop when it cannot be opened).
Outcome convertRawImage(RunContext& run, const std::string& path, AnnouncedLine line);

// One picture: writes the BMP file to a work file beside outputPath, reading width x height
// pixels from input (missing ones take index 255) and taking the palette as its colour
// table, renames it to outputPath once it is complete (replacing a file or link there), then
// ends the console line. written when the file is in place; failed after the failure was
// reported, and then the work file is gone and an earlier file at outputPath is as it was.
WriteResult writeRawImageBmp(RunContext& run, InputFile& input, const std::string& outputPath,
                     const uint8_t* palette, int16_t width, int16_t height);

}  // namespace torvex
