// The patch repack makes beside OUT (--patch FILE.bps or FILE.ppf): from the original to the
// new file, made from what repack knows it copied, moved and wrote, never from a search.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "patch/patch_io.h"
#include "platform/host.h"
#include "platform/file.h"
#include "platform/host_guards.h"

namespace torvex::pack {

// A stretch of the new file copied from the original at `from` (-1: none; compared).
struct NewFilePiece {
  int64_t at = 0;
  int64_t length = 0;
  int64_t from = -1;
};

// The new file's stretches copied from the original, in the file's order, as repack copies
// them; a copy that continues the one before joins it. The bytes between them, written
// afresh, are compared with the original's.
struct NewFileLayout {
  std::vector<NewFilePiece> pieces;
  void copied(int64_t from, int64_t length, int64_t at);
};

enum class PatchFormat { bps, ppf };

// The format the patch's name asks for by its extension (.bps or .ppf, in any case); false
// for any other.
bool patchFormatOf(const std::string& path, PatchFormat& format);

// Why the patch cannot be made at path beside OUT (empty when it can), its format chosen
// by its name: it must be .bps or .ppf, a regular file or none, neither OUT nor the
// original, outside the unpacked folder, and an old file on its name must not be kept on a
// name that keeps OUT's old file or the original.
std::string patchNameRefusal(Host& host, const std::string& patch, const std::string& outputPath,
                             const std::string& originalPath, const std::string& folder, PatchFormat& format);

// Why the patch cannot be made when the run also writes these files: an old file on the
// patch's name would be kept on a name that keeps one of theirs. Empty when it can.
std::string patchBackupClash(Host& host, const std::string& patch, const std::vector<std::string>& written);

// Why the format cannot tell the change from an original of sourceSize bytes to a new file
// of targetSize bytes (PPF keeps a file's size); empty when it can.
std::string patchRefusal(PatchFormat format, const std::string& patchPath, int64_t sourceSize, int64_t targetSize);

// What the patch came to: its size, and the stretches of the new file it writes bytes of.
struct PatchFacts {
  int64_t bytes = 0;
  int64_t ranges = 0;
};

// The patch from original to made, written to sink: copies at their place as the original's
// own bytes, moved ones (BPS) as copies from their old place, the rest compared with the
// original so that only the bytes that differ are carried. For BPS both files are read once
// from start to end (for their CRC-32s), for PPF only the compared stretches of both; memory
// stays flat. A PPF patch carries blockCheck (the original's 1024 bytes at 0x9320) when it is
// given. False with the reason in error.
bool writeRepackPatch(PatchFormat format, const std::string& description, const NewFileLayout& layout,
                      const PatchSource& original, const PatchSource& made, const PatchSink& sink, PatchFacts& facts,
                      std::string& error, std::span<const uint8_t> blockCheck = {});

// The report's line for a patch made at path: "patch PATH: N bytes (M changed ranges)".
std::string patchReportLine(const std::string& path, const PatchFacts& facts);

// A source over a file open for reading, of size bytes.
PatchSource sourceOverFile(InputFile& file, int64_t size);

// A patch made into a work file beside its name, removed unless put in place.
class PatchFile {
 public:
  // The patch of the original (a file of originalSize bytes) to made, into a fresh work
  // file, closed and stored. With blockCheck, a PPF patch carries the original's block check
  // where the original is long enough to hold one.
  bool make(Host& host, const std::string& path, PatchFormat format, const std::string& description,
            const NewFileLayout& layout, const std::string& originalPath, int64_t originalSize,
            const PatchSource& made, std::string& error, bool blockCheck = false);
  // The work file on its name, an existing file kept as its .BAK (backup then names it).
  bool place(Host& host, std::string& backup, std::string& error);
  const PatchFacts& facts() const { return facts_; }

 private:
  WorkFileGuard guard_;
  std::string path_;
  PatchFacts facts_;
};

}  // namespace torvex::pack
