#include "image/raw_image.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <set>

#include "common/bytes.h"
#include "common/constants.h"
#include "common/path.h"
#include "image/bmp_writer.h"
#include "output/naming.h"

namespace torvex {

namespace {

// Picture k >= 1 of a file gets the name of picture 0 followed by _k, so that no picture
// replaces another.
std::string pictureStem(const std::string& firstStem, int picture) {
  if (picture == 0) return firstStem;
  char number[16];
  std::snprintf(number, sizeof number, "_%02d", picture);
  return firstStem + number;
}

}  // namespace

int writeRawImageBmp(RunContext& run, InputFile& input, const std::string& outputPath,
                     const uint8_t* palette, int16_t width, int16_t height) {
  // The picture is written beside its name and takes the name only when it is whole, so
  // that a kill, a full disk or a shortage of memory leaves the earlier file as it was.
  OutputFile output;
  std::string workPath;
  if (!createOutputWork(run.host, outputPath, output, workPath)) {
    printMessage(run.console, MSG_NEWLINE);
    printMessage(run.console, output.noMemory() ? MSG_NO_MEMORY : MSG_OUTPUT_OPEN_ERROR);
    return -1;
  }

  // A picture without pixels, or with a negative dimension, has no buffer to hold it: it
  // fails as an allocation does.
  const int64_t stride = bmpRowStride(width);
  const int64_t bufferSize = height > 0 ? stride * height : 0;
  std::unique_ptr<uint8_t[]> pixels;
  if (bufferSize > 0) {
    pixels.reset(new (std::nothrow) uint8_t[static_cast<std::size_t>(bufferSize)]);
  }
  if (!pixels) {
    output.close();
    run.host.removeFile(workPath);
    printMessage(run.console, MSG_NO_MEMORY);
    return -1;
  }

  const auto rowWidth = static_cast<std::size_t>(width);
  const auto rowSize = static_cast<std::size_t>(stride);
  for (int64_t row = 0; row < height; ++row) {
    uint8_t* target = pixels.get() + stride * row;
    // Pixels past the end of the file (or after a read error) take the index 255.
    const std::size_t got = input.read(target, rowWidth);
    std::memset(target + got, 0xFF, rowWidth - got);
    std::memset(target + rowWidth, 0, rowSize - rowWidth);
  }

  writeBmpHeaders(run.options(), output, width, height);
  output.write(palette, PALETTE_SIZE);
  const bool rowsWritten =
      writeBmpRows(run.console, run.options(), pixels.get(), output, width, height) == 0;
  // Rows still buffered reach the medium at the close, which may refuse them too.
  const bool closed = output.close();
  pixels.reset();
  if (rowsWritten && !closed) printMessage(run.console, MSG_WRITE_ERROR);
  if (!rowsWritten || !closed) {
    run.host.removeFile(workPath);
    printMessage(run.console, MSG_NEWLINE);
    return -1;
  }
  const bool placed = replaceOutput(run.host, workPath, outputPath);
  printMessage(run.console, MSG_NEWLINE);
  if (!placed) {
    printMessage(run.console, MSG_OUTPUT_OPEN_ERROR);
    return -1;
  }
  return 0;
}

int convertRawImage(RunContext& run, const std::string& path, int fromArchive, std::string_view outputStem) {
  InputFile input;
  if (!input.open(run.host, path)) {
    printMessage(run.console, input.noMemory() ? MSG_NO_MEMORY : MSG_INPUT_OPEN_ERROR);
    return -1;
  }

  const PathParts parts = splitPath(path);
  const std::string firstStem =
      outputStem.empty() ? numberedStem(parts.stem, parts.extension, 0, 5) : std::string(outputStem);
  // Where headers were read. Two valid headers cannot overlap in their fixed fields, so
  // the set holds at most one entry per 8 bytes of the file; meeting a position again
  // means that the pictures lead back to an earlier one and would repeat without end.
  std::set<int64_t> headerPositions;
  uint8_t palette[PALETTE_SIZE];
  // The extraction announced picture 0 of its work file and leaves that line to this call,
  // so a work file that holds no picture still ends it.
  const auto endOfFile = [&](int picture) {
    if (fromArchive != 0 && picture == 0) printMessage(run.console, MSG_NEWLINE);
    return 0;
  };

  for (int picture = 0;; ++picture) {
    if (!headerPositions.insert(input.position()).second) return endOfFile(picture);
    uint8_t header[RAW_IMAGE_HEADER_SIZE];
    if (input.read(header, sizeof header) < sizeof header) return endOfFile(picture);
    if (loadLeS32(header) != RAW_IMAGE_HEADER_VALUE ||
        loadLeS32(header + 4) != RAW_IMAGE_PALETTE_END) {
      return endOfFile(picture);
    }
    if (input.read(palette, sizeof palette) < sizeof palette) return endOfFile(picture);
    // A negative position is refused and reading goes on behind the palette.
    input.seekAbsolute(loadLeS32(header + 8));
    uint8_t info[RAW_IMAGE_INFO_SIZE];
    if (input.read(info, sizeof info) < sizeof info) return endOfFile(picture);
    const int16_t width = loadLeS16(info + 4);
    const int16_t height = loadLeS16(info + 6);

    const std::string outputPath =
        outputPathFor(run.commandLine, pictureStem(firstStem, picture), EXT_BMP);
    // The archive extraction has announced picture 0 of its work file; later pictures are
    // named here and announced here.
    if (fromArchive == 0 || picture > 0) announceOutput(run.console, outputPath);
    if (writeRawImageBmp(run, input, outputPath, palette, width, height) != 0) return -1;
  }
}

}  // namespace torvex
