// The input kinds the tool converts, in one table: how each is told by its first bytes, and
// the converter that takes it. The batch looks a file up by its first 12 bytes; the archive
// extraction looks an entry up by its first decoded group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "convert/run_context.h"
#include "platform/file.h"

namespace torvex {

enum FileKind { KIND_ARCHIVE, KIND_BMP_SEQUENCE, KIND_RAW_IMAGE, KIND_UNKNOWN };

// Bytes read from the start of every input file to tell its kind.
inline constexpr std::size_t HEADER_PROBE_SIZE = 12;

struct Converter {
  FileKind kind;
  // True when bytes (size of them, the start of a file or of an entry) are of this kind.
  bool (*detect)(const uint8_t* bytes, std::size_t size);
  // The input is open and stands at its first byte; `path` names it.
  Outcome (*convert)(RunContext& run, InputFile& input, const std::string& path, AnnouncedLine line);
  // For an archive entry of this kind: its class (see EntryClass in convert/extract.h), or 0
  // when entries are never taken for this kind.
  int entryClass;
};

// The row whose detect takes the bytes, first row first; null for none.
const Converter* converterFor(const uint8_t* bytes, std::size_t size);
// The same among the kinds an archive entry can be.
const Converter* entryConverterFor(const uint8_t* bytes, std::size_t size);

FileKind classifyHeader(const uint8_t header[HEADER_PROBE_SIZE]);

// One input file: opened once, told apart by its first 12 bytes and handed, still open, to
// its converter.
// A file too short to tell or of no known kind is passed over (goOn).
Outcome convertFile(RunContext& run, const std::string& path);

}  // namespace torvex
