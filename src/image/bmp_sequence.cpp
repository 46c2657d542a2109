#include "image/bmp_sequence.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "common/bytes.h"
#include "common/constants.h"
#include "common/path.h"
#include "driver/batch.h"
#include "output/naming.h"

namespace torvex {

namespace {

constexpr std::size_t FILE_HEADER_SIZE = 14;
constexpr std::size_t INFO_HEADER_SIZE = 40;
constexpr uint32_t HEADERS_SIZE = FILE_HEADER_SIZE + INFO_HEADER_SIZE;
// Pixel rows further from a member's start than this are beyond what the tool copies.
constexpr uint32_t MAX_PIXEL_OFFSET = 32767;
// Stem bytes kept in front of a member number.
constexpr std::size_t STEM_KEEP = 6;
// A ">" mark for every this many members passed over.
constexpr int MARK_INTERVAL = 12;

// Fields of the file header (offsets from the member's first byte).
constexpr std::size_t FILE_SIZE_AT = 2;
constexpr std::size_t PIXEL_OFFSET_AT = 10;
// Fields of the information header (offsets from its own first byte).
constexpr std::size_t WIDTH_AT = 4;
constexpr std::size_t HEIGHT_AT = 8;
constexpr std::size_t BIT_COUNT_AT = 14;

bool hasSignature(const uint8_t* fileHeader) {
  return fileHeader[0] == 'B' && fileHeader[1] == 'M';
}

// The member after one that starts at `start` begins on the next multiple of 2048 behind
// the end its file size field gives, never directly at that end.
int64_t nextMemberStart(int64_t start, uint32_t fileSize) {
  return start + static_cast<int64_t>(SECTOR_SIZE) * (static_cast<int64_t>(fileSize / SECTOR_SIZE) + 1);
}

// What the two headers say about one member, in types that hold every value they can give.
struct MemberLayout {
  uint32_t fileSize = 0;   // as read; spaces the members and sizes the output
  uint32_t blockSize = 0;  // the colour table: every byte between the headers and the rows
  int32_t height = 0;      // as read
  uint32_t rows = 0;       // rows copied: the height when it is positive, else none
  uint64_t rowSize = 0;    // bytes per stored row, a whole number of 32-bit words
};

// False for headers no real member has: rows that would start inside the headers or beyond
// the supported offsets, a negative width, rows of no bytes, or rows that could not fit in a
// file a 32-bit size describes. The sequence then ends there, as at a header cut short.
bool readLayout(const uint8_t* fileHeader, const uint8_t* infoHeader, MemberLayout& layout) {
  layout.fileSize = loadLe32(fileHeader + FILE_SIZE_AT);
  const uint32_t pixelOffset = loadLe32(fileHeader + PIXEL_OFFSET_AT);
  if (pixelOffset < HEADERS_SIZE || pixelOffset > MAX_PIXEL_OFFSET) return false;
  layout.blockSize = pixelOffset - HEADERS_SIZE;

  const int32_t width = loadLeS32(infoHeader + WIDTH_AT);
  if (width < 0) return false;
  const uint16_t bitCount = loadLe16(infoHeader + BIT_COUNT_AT);
  layout.rowSize = (static_cast<uint64_t>(width) * bitCount + 31) / 32 * 4;
  if (layout.rowSize == 0 || layout.rowSize > UINT32_MAX) return false;

  layout.height = loadLeS32(infoHeader + HEIGHT_AT);
  layout.rows = layout.height > 0 ? static_cast<uint32_t>(layout.height) : 0;
  // At most 2^32 * 2^31 here. Counting one row even for none keeps the row buffer bounded.
  const uint64_t pixelBytes = layout.rowSize * std::max<uint64_t>(layout.rows, 1);
  return HEADERS_SIZE + layout.blockSize + pixelBytes <= UINT32_MAX;
}

// The stem of member `index`. A work file's stem already carries the archive entry's number:
// member 0 keeps it as announced, later members add their own number to it whole, so that
// the members of two entries never share a name.
std::string memberStem(const std::string& path, std::string_view outputStem, int fromArchive, int index) {
  PathParts parts = splitPath(path);
  if (!outputStem.empty()) parts.stem = outputStem;
  if (fromArchive == 0) return numberedStem(parts.stem, parts.extension, index, STEM_KEEP);
  if (index == 0) return parts.stem;
  return numberedStem(parts.stem, parts.extension, index, parts.stem.size());
}

enum class MemberResult {
  converted,    // the output is complete and closed; the next member may follow
  absent,       // no whole member here: the file ends, nothing was printed
  endOfFile,    // a member that ends only this file, reported
  failed,       // reported; the call fails
};

// One member, from its file header at the input's position. On `converted`, nextStart is
// where the next member would begin.
MemberResult convertMember(RunContext& run, InputFile& input, const std::string& path,
                           std::string_view outputStem, int fromArchive, int index, int64_t& nextStart) {
  const ConversionOptions& options = run.options();
  const int64_t start = input.position();

  uint8_t fileHeader[FILE_HEADER_SIZE];
  uint8_t infoHeader[INFO_HEADER_SIZE];
  if (input.read(fileHeader, sizeof fileHeader) < sizeof fileHeader || !hasSignature(fileHeader)) {
    return MemberResult::absent;
  }
  if (input.read(infoHeader, sizeof infoHeader) < sizeof infoHeader) return MemberResult::absent;
  MemberLayout layout;
  if (!readLayout(fileHeader, infoHeader, layout)) return MemberResult::absent;

  std::unique_ptr<uint8_t[]> block;
  if (layout.blockSize != 0) {
    block.reset(new (std::nothrow) uint8_t[layout.blockSize]);
    if (!block) {
      printMessage(run.console, MSG_NO_MEMORY);
      return MemberResult::endOfFile;
    }
    if (input.read(block.get(), layout.blockSize) < layout.blockSize) return MemberResult::absent;
  }

  // The fields keep the member's own 32-bit arithmetic: everything behind the headers and
  // the block counts `factor` times, and a damaged size wraps as it would in the field.
  const uint32_t factor = options.doubleLines != 0 ? 2 : 1;
  const uint32_t blockSize = layout.blockSize;
  storeLe32(fileHeader + FILE_SIZE_AT,
            blockSize + (layout.fileSize - blockSize - HEADERS_SIZE) * factor + HEADERS_SIZE);

  const std::string stem = memberStem(path, outputStem, fromArchive, index);
  const std::string outputPath = outputPathFor(run.commandLine, stem, EXT_BMP);
  // The extraction has announced member 0 of its work file already.
  if (fromArchive == 0 || index != 0) announceOutput(run.console, outputPath);

  std::string backupPath;
  if (!backupExisting(run, outputPath, stem, backupPath)) {
    printMessage(run.console, MSG_RENAME_REFUSED, backupPath);
    printMessage(run.console, MSG_WIN95_NOTE);
    return MemberResult::failed;
  }

  // Written beside its name, the member takes the name once it is complete (or as far as
  // its rows go, when the input ends inside them); a failed write removes it.
  OutputFile output;
  std::string workPath;
  if (!createOutputWork(run.host, outputPath, output, workPath)) {
    printMessage(run.console, output.noMemory() ? MSG_NO_MEMORY : MSG_OUTPUT_OPEN_ERROR);
    return MemberResult::endOfFile;
  }
  const auto discard = [&] {
    output.close();
    run.host.removeFile(workPath);
  };
  storeLe32(infoHeader + HEIGHT_AT, static_cast<uint32_t>(layout.height) * factor);
  // Header writes are not examined one by one: a refusal shows at a row write or at close.
  output.write(fileHeader, sizeof fileHeader);
  output.write(infoHeader, sizeof infoHeader);
  if (blockSize != 0) output.write(block.get(), blockSize);
  block.reset();

  if (layout.rows != 0) {
    const auto rowSize = static_cast<std::size_t>(layout.rowSize);
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[rowSize]);
    if (!row) {
      printMessage(run.console, MSG_NO_MEMORY);
      // Headers and block stay; the shortage is reported already.
      if (output.close()) replaceOutput(run.host, workPath, outputPath);
      else run.host.removeFile(workPath);
      return MemberResult::endOfFile;
    }
    const bool flip = options.flipVertical != 0;
    for (uint32_t j = 0; j < layout.rows; ++j) {
      if (input.read(row.get(), rowSize) < rowSize) {
        printMessage(run.console, MSG_READ_ERROR);
        // The rows so far stay; the failure is reported already.
        if (output.close()) replaceOutput(run.host, workPath, outputPath);
        else run.host.removeFile(workPath);
        return MemberResult::failed;
      }
      if (flip) {
        // The first row read goes to the far end of the pixel area (below 2^34: no wrap).
        const uint64_t at = HEADERS_SIZE + blockSize +
                            static_cast<uint64_t>(factor) * layout.rowSize * (layout.rows - 1 - j);
        output.seekAbsolute(static_cast<int64_t>(at));
      }
      for (uint32_t copy = 0; copy < factor; ++copy) {
        if (output.write(row.get(), rowSize) < rowSize) {
          printMessage(run.console, MSG_WRITE_ERROR);
          discard();
          return MemberResult::failed;
        }
      }
    }
  }
  // Buffered rows reach the file here: a refusal now is a failed row write all the same.
  if (!output.close()) {
    printMessage(run.console, MSG_WRITE_ERROR);
    discard();
    return MemberResult::failed;
  }
  // A name that cannot be taken is an output that cannot be created.
  if (!replaceOutput(run.host, workPath, outputPath)) {
    printMessage(run.console, MSG_OUTPUT_OPEN_ERROR);
    return MemberResult::endOfFile;
  }
  // Spaced by the file size field from the member's start, so a member whose rows end
  // before (or after) its stated size does not lose the members behind it.
  nextStart = nextMemberStart(start, layout.fileSize);
  return MemberResult::converted;
}

}  // namespace

int seekBmpMember(Console& console, InputFile& stream, int index) {
  if (index < 0) index = 0;
  uint8_t header[FILE_HEADER_SIZE];
  int skipped = 0;
  int result = 0;
  bool reached = true;
  while (skipped < index) {
    // The end of the file, or a position without a member: only members 0 to skipped - 1.
    if (stream.read(header, sizeof header) < sizeof header || !hasSignature(header)) {
      result = skipped;
      reached = false;
      break;
    }
    stream.seekRelative(nextMemberStart(0, loadLe32(header + FILE_SIZE_AT)) -
                        static_cast<int64_t>(FILE_HEADER_SIZE));
    ++skipped;
    if (skipped % MARK_INTERVAL == 0) printMessage(console, MSG_PROGRESS);
    if (pollBreak(console) == -1) {
      printMessage(console, MSG_ABORTED);
      return -1;
    }
  }
  if (reached) {
    const int64_t memberStart = stream.position();
    if (stream.read(header, sizeof header) < sizeof header || !hasSignature(header)) result = skipped;
    // The caller reads this header again.
    stream.seekAbsolute(memberStart);
  }
  if (skipped >= MARK_INTERVAL) printMessage(console, MSG_NEWLINE);
  return result;
}

int convertBmpSequence(RunContext& run, const std::string& path, int fromArchive, std::string_view outputStem) {
  InputFile input;
  if (!input.open(run.host, path)) {
    if (input.noMemory()) {
      printMessage(run.console, MSG_NO_MEMORY);
      return 0;
    }
    printMessage(run.console, MSG_INPUT_OPEN_ERROR);
    return -1;
  }
  int index = 0;
  if (fromArchive == 0) {
    const int found = seekBmpMember(run.console, input, run.options().firstIndex);
    if (found != 0) {
      input.close();
      if (found > 0) printMessage(run.console, MSG_RANGE_HINT, 0, found - 1);
      return -1;
    }
    index = run.options().firstIndex;
  }
  // A work file is converted from its member 0 on; lastIndex bounds it all the same.
  for (;;) {
    int64_t nextStart = 0;
    const MemberResult result = convertMember(run, input, path, outputStem, fromArchive, index, nextStart);
    if (result == MemberResult::absent) {
      // The extraction announced member 0 of its work file and leaves that line to this
      // call, so a work file that holds no member still ends it.
      if (fromArchive != 0 && index == 0) printMessage(run.console, MSG_NEWLINE);
      break;
    }
    if (result == MemberResult::endOfFile) break;
    if (result == MemberResult::failed) {
      input.close();
      return -1;
    }
    input.seekAbsolute(nextStart);
    if (pollBreak(run.console) == -1) {
      printMessage(run.console, MSG_ABORTED);
      input.close();
      return -1;
    }
    printMessage(run.console, MSG_NEWLINE);
    ++index;
    if (index > run.options().lastIndex) break;
  }
  input.close();
  return 0;
}

}  // namespace torvex
