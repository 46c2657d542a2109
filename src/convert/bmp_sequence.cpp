#include "convert/bmp_sequence.h"

#include <cstdint>
#include <memory>
#include <new>

#include "common/bytes.h"
#include "common/path.h"
#include "convert/naming.h"
#include "image/bmp_layout.h"
#include "platform/file.h"
#include "report/walk_progress.h"

namespace torvex {

namespace {

// Stem bytes kept in front of a member number.
constexpr std::size_t STEM_KEEP = 6;

// The stem of member `index`. A work file's stem already carries the archive entry's number:
// member 0 keeps it as announced, later members add their own number to it whole, so that
// the members of two entries never share a name.
std::string memberStem(const std::string& path, AnnouncedLine line, int index) {
  const PathParts parts = splitPath(path);
  if (line == AnnouncedLine::none) return numberedStem(parts.stem, parts.extension, index, STEM_KEEP);
  if (index == 0) return parts.stem;
  return numberedStem(parts.stem, parts.extension, index, parts.stem.size());
}

enum class MemberResult {
  converted,    // the output is complete and closed; the next member may follow
  absent,       // no whole member here: the file ends, nothing was printed
  endOfFile,    // a member that ends only this file, reported
  failed,       // reported; the call fails
};

// One member as read: its headers, its layout and the colour table block.
struct Member {
  int64_t start = 0;
  uint8_t fileHeader[BMP_FILE_HEADER_SIZE];
  uint8_t infoHeader[BMP_INFO_HEADER_SIZE];
  MemberLayout layout;
  std::unique_ptr<uint8_t[]> block;
};

// The headers and the block at the input's position.
MemberResult readMember(RunContext& run, InputFile& input, Member& member) {
  member.start = input.position();
  if (input.read(member.fileHeader, sizeof member.fileHeader) < sizeof member.fileHeader ||
      !hasBmpSignature(member.fileHeader, sizeof member.fileHeader)) {
    return MemberResult::absent;
  }
  if (input.read(member.infoHeader, sizeof member.infoHeader) < sizeof member.infoHeader) {
    return MemberResult::absent;
  }
  // Headers no real member has end the sequence there, as a header cut short does.
  if (!readMemberLayout(member.fileHeader, member.infoHeader, member.layout)) return MemberResult::absent;
  const uint32_t blockSize = member.layout.blockSize;
  if (blockSize != 0) {
    member.block.reset(new (std::nothrow) uint8_t[blockSize]);
    if (!member.block) {
      printMessage(run.console, MSG_NO_MEMORY);
      return MemberResult::endOfFile;
    }
    if (input.read(member.block.get(), blockSize) < blockSize) return MemberResult::absent;
  }
  return MemberResult::converted;
}

// The headers as written: everything behind the headers and the block counts `factor`
// times. The fields keep the member's own 32-bit arithmetic, so a damaged size wraps as it
// would in the field.
void scaleHeaders(Member& member, uint32_t factor) {
  const MemberLayout& layout = member.layout;
  storeLe32(member.fileHeader + BMP_FILE_SIZE_AT,
            layout.blockSize + (layout.fileSize - layout.blockSize - BMP_HEADERS_SIZE) * factor +
                BMP_HEADERS_SIZE);
  storeLe32(member.infoHeader + BMP_HEIGHT_AT, static_cast<uint32_t>(layout.height) * factor);
}

// A member's output that stays as far as it was written takes its name all the same; one
// that could not be written goes.
void keepAsFarAsWritten(RunContext& run, OutputFile& output, const std::string& workPath,
                        const std::string& outputPath) {
  if (output.close()) {
    replaceOutput(run.host, workPath, outputPath);
  } else {
    run.host.removeFile(workPath);
  }
}

// The rows, read one at a time and written `factor` times each, in reversed order under
// flipVertical, into the output's work file, which stands behind the block.
MemberResult copyRows(RunContext& run, InputFile& input, OutputFile& output, const std::string& workPath,
                      const std::string& outputPath, const Member& member, uint32_t factor) {
  const MemberLayout& layout = member.layout;
  const auto rowSize = static_cast<std::size_t>(layout.rowSize);
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[rowSize]);
  if (!row) {
    printMessage(run.console, MSG_NO_MEMORY);
    keepAsFarAsWritten(run, output, workPath, outputPath);  // headers and block
    return MemberResult::endOfFile;
  }
  const bool flip = run.options.flipVertical != 0;
  for (uint32_t j = 0; j < layout.rows; ++j) {
    if (input.read(row.get(), rowSize) < rowSize) {
      printMessage(run.console, MSG_READ_ERROR);
      keepAsFarAsWritten(run, output, workPath, outputPath);  // the rows so far
      return MemberResult::failed;
    }
    if (flip) {
      // The first row read goes to the far end of the pixel area (below 2^34: no wrap).
      const uint64_t at = BMP_HEADERS_SIZE + layout.blockSize +
                          static_cast<uint64_t>(factor) * layout.rowSize * (layout.rows - 1 - j);
      output.seekAbsolute(static_cast<int64_t>(at));
    }
    for (uint32_t copy = 0; copy < factor; ++copy) {
      if (output.write(row.get(), rowSize) < rowSize) {
        printMessage(run.console, MSG_WRITE_ERROR);
        output.close();
        run.host.removeFile(workPath);
        return MemberResult::failed;
      }
    }
  }
  return MemberResult::converted;
}

// One member, from its file header at the input's position: read, named, announced, backed
// up, written. On `converted`, nextStart is where the next member would begin.
MemberResult convertMember(RunContext& run, InputFile& input, const std::string& path,
                           AnnouncedLine line, int index, int64_t& nextStart) {
  Member member;
  const MemberResult read = readMember(run, input, member);
  if (read != MemberResult::converted) return read;
  const uint32_t factor = run.options.doubleLines != 0 ? 2 : 1;
  scaleHeaders(member, factor);

  const std::string stem = memberStem(path, line, index);
  const std::string outputPath = outputPathFor(run.output, stem, EXT_BMP);
  // The extraction has announced member 0 of its work file already.
  if (line == AnnouncedLine::none || index != 0) announceOutput(run.console, outputPath);
  if (!backUpOrReport(run, outputPath, stem)) return MemberResult::failed;

  // Written beside its name, the member takes the name once it is complete (or as far as
  // its rows go, when the input ends inside them); a failed write removes it.
  OutputFile output;
  std::string workPath;
  if (!createOutputWork(run.host, outputPath, output, workPath)) {
    printMessage(run.console, output.noMemory() ? MSG_NO_MEMORY : MSG_OUTPUT_OPEN_ERROR);
    return MemberResult::endOfFile;
  }
  // Header writes are not examined one by one: a refusal shows at a row write or at close.
  output.write(member.fileHeader, sizeof member.fileHeader);
  output.write(member.infoHeader, sizeof member.infoHeader);
  if (member.layout.blockSize != 0) output.write(member.block.get(), member.layout.blockSize);
  member.block.reset();

  if (member.layout.rows != 0) {
    const MemberResult copied = copyRows(run, input, output, workPath, outputPath, member, factor);
    if (copied != MemberResult::converted) return copied;
  }
  // Buffered rows reach the file here: a refusal now is a failed row write all the same.
  if (!output.close()) {
    printMessage(run.console, MSG_WRITE_ERROR);
    run.host.removeFile(workPath);
    return MemberResult::failed;
  }
  // A name that cannot be taken is an output that cannot be created.
  if (!replaceOutput(run.host, workPath, outputPath)) {
    printMessage(run.console, MSG_OUTPUT_OPEN_ERROR);
    return MemberResult::endOfFile;
  }
  // Spaced by the file size field from the member's start, so a member whose rows end
  // before (or after) its stated size does not lose the members behind it.
  nextStart = nextMemberStart(member.start, member.layout.fileSize);
  return MemberResult::converted;
}

}  // namespace

Outcome convertBmpSequence(RunContext& run, const std::string& path, AnnouncedLine line) {
  InputFile input;
  // A shortage of memory ends only this file.
  if (!openInput(run, input, path)) return input.noMemory() ? Outcome::goOn : Outcome::stop;
  return convertBmpSequence(run, input, path, line);
}

Outcome convertBmpSequence(RunContext& run, InputFile& input, const std::string& path, AnnouncedLine line) {
  int index = 0;
  if (line == AnnouncedLine::none) {
    ConsoleWalkProgress progress(run.console);
    const SeekResult seek = seekBmpMember(input, run.options.firstIndex, progress);
    endWalkLine(run.console, seek);
    if (seek.end == SeekEnd::stopped) return Outcome::stop;
    // Member 0 missing is no range to report: the sequence simply ends at once.
    if (seek.end == SeekEnd::endOfItems && seek.passed > 0) {
      input.close();
      printMessage(run.console, MSG_RANGE_HINT, 0, seek.passed - 1);
      return Outcome::stop;
    }
    index = run.options.firstIndex;
  }
  // A work file is converted from its member 0 on; lastIndex bounds it all the same.
  for (;;) {
    int64_t nextStart = 0;
    const MemberResult result = convertMember(run, input, path, line, index, nextStart);
    if (result == MemberResult::absent) {
      // The extraction announced member 0 of its work file and leaves that line to this
      // call, so a work file that holds no member still ends it.
      if (line == AnnouncedLine::open && index == 0) printMessage(run.console, MSG_NEWLINE);
      break;
    }
    if (result == MemberResult::endOfFile) break;
    if (result == MemberResult::failed) return Outcome::stop;
    input.seekAbsolute(nextStart);
    if (run.console.breakRequested()) {
      printMessage(run.console, MSG_ABORTED);
      return Outcome::stop;
    }
    printMessage(run.console, MSG_NEWLINE);
    ++index;
    if (index > run.options.lastIndex) {
      if (index == DEFAULT_LAST_INDEX + 1 && run.options.rangeGiven == 0) {
        uint8_t next[2] = {};
        const bool moreFollow = input.read(next, sizeof next) == sizeof next && hasBmpSignature(next, sizeof next);
        if (moreFollow) noteNumberLimit(run.console, path, true, true);
      }
      break;
    }
  }
  return Outcome::goOn;
}

}  // namespace torvex
