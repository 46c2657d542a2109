#include "convert/raw_image.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>

#include "common/checked.h"
#include "common/path.h"
#include "convert/bmp_writer.h"
#include "convert/naming.h"
#include "image/bmp_layout.h"
#include "image/picture_layout.h"
#include "image/raw_image_layout.h"

namespace torvex {

WriteResult writeRawImageBmp(RunContext& run, InputFile& input, const std::string& outputPath,
                             const uint8_t* palette, int16_t width, int16_t height) {
  // The picture is written beside its name and takes the name only when it is whole, so
  // that a kill, a full disk or a shortage of memory leaves the earlier file as it was.
  OutputFile output;
  std::string workPath;
  if (!createOutputWork(run.host, outputPath, output, workPath)) {
    printMessage(run.console, MSG_NEWLINE);
    printMessage(run.console, output.noMemory() ? MSG_NO_MEMORY : MSG_OUTPUT_OPEN_ERROR);
    return WriteResult::failed;
  }

  // A picture without pixels, or with a negative dimension, has no buffer to hold it: it
  // fails as an allocation does.
  const int64_t stride = bmpRowStride(width);
  uint64_t bufferSize = 0;
  std::unique_ptr<uint8_t[]> pixels;
  if (height > 0 && mulAddWithin(static_cast<uint64_t>(stride), static_cast<uint64_t>(height), 0, SIZE_MAX,
                                 bufferSize) && bufferSize > 0) {
    pixels.reset(new (std::nothrow) uint8_t[static_cast<std::size_t>(bufferSize)]);
  }
  if (!pixels) {
    output.close();
    run.host.removeFile(workPath);
    if (width <= 0 || height <= 0) {
      run.console.failureDetail = "the picture of " + upperAscii(outputPath) + " is " + std::to_string(width) +
                                  " x " + std::to_string(height) + " pixels, a size that is not positive";
    }
    printMessage(run.console, MSG_NO_MEMORY);
    return WriteResult::failed;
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

  writeBmpHeaders(run.options, output, width, height);
  output.write(palette, PALETTE_SIZE);
  const bool rowsWritten =
      writeBmpRows(run.console, run.options, pixels.get(), output, width, height) == WriteResult::written;
  // Rows still buffered reach the medium at the close, which may refuse them too.
  const bool closed = output.close();
  pixels.reset();
  if (rowsWritten && !closed) printMessage(run.console, MSG_WRITE_ERROR);
  if (!rowsWritten || !closed) {
    run.host.removeFile(workPath);
    printMessage(run.console, MSG_NEWLINE);
    return WriteResult::failed;
  }
  const bool placed = replaceOutput(run.host, workPath, outputPath);
  printMessage(run.console, MSG_NEWLINE);
  if (!placed) {
    printMessage(run.console, MSG_OUTPUT_OPEN_ERROR);
    return WriteResult::failed;
  }
  return WriteResult::written;
}

Outcome convertRawImage(RunContext& run, const std::string& path, AnnouncedLine line) {
  InputFile input;
  if (!openInput(run, input, path)) return Outcome::stop;
  return convertRawImage(run, input, path, line);
}

Outcome convertRawImage(RunContext& run, InputFile& input, const std::string& path, AnnouncedLine line) {

  const PathParts parts = splitPath(path);
  const std::string firstStem = numberedStem(parts.stem, parts.extension, 0, ENTRY_STEM_KEEP);
  // The extraction announced picture 0 of its work file and leaves that line to this call,
  // so a work file that holds no picture still ends it.
  const auto endOfFile = [&](int picture) {
    if (line == AnnouncedLine::open && picture == 0) printMessage(run.console, MSG_NEWLINE);
    return Outcome::goOn;
  };
  const ReadAt read = [&](int64_t position, uint8_t* out, std::size_t size) -> std::size_t {
    return input.seekAbsolute(position) ? input.read(out, size) : 0;
  };

  RawImageWalk walk;
  walk.position = input.position();
  RawPictureLayout layout;
  for (int picture = 0;; ++picture) {
    if (!nextRawPicture(read, walk, layout)) return endOfFile(picture);
    input.seekAbsolute(layout.pixelOffset());
    const std::string outputPath =
        outputPathFor(run.output, pictureStem(firstStem, picture), EXT_BMP);
    // The archive extraction has announced picture 0 of its work file; later pictures are
    // named here and announced here.
    if (line == AnnouncedLine::none || picture > 0) announceOutput(run.console, outputPath);
    if (writeRawImageBmp(run, input, outputPath, walk.palette, layout.width, layout.height) != WriteResult::written) {
      return Outcome::stop;
    }
  }
}

}  // namespace torvex
