// One row of the table of input kinds (convert/converters.h): how a kind is told by its
// first bytes, the converter that takes it and what becomes of an archive entry of that
// kind. The archive extraction is handed the table's lookup of entry kinds rather than
// reaching for the table, whose archive row is the extraction itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "convert/run_context.h"
#include "platform/file.h"

namespace torvex {

enum FileKind { KIND_ARCHIVE, KIND_BMP_SEQUENCE, KIND_RAW_IMAGE, KIND_UNKNOWN };

// What an archive entry holds, told by its first decoded group, and what becomes of it.
enum EntryClass : uint8_t {
  ENTRY_UNCLASSIFIED = 0,
  ENTRY_BMP = 1,        // a BMP file
  ENTRY_OTHER = 2,      // any other data
  ENTRY_RAW_IMAGE = 3,  // a raw indexed image
  ENTRY_KIND_MASK = 3,
  ENTRY_CONVERT = 4,    // handed to a converter after decoding; its work file is temporary
};

struct Converter {
  FileKind kind;
  // True when bytes (size of them, the start of a file or of an entry) are of this kind.
  bool (*detect)(const uint8_t* bytes, std::size_t size);
  // The input is open and stands at its first byte; `path` names it.
  Outcome (*convert)(RunContext& run, InputFile& input, const std::string& path, AnnouncedLine line);
  // For an archive entry of this kind: its class, or 0 when entries are never taken for
  // this kind.
  int entryClass;
};

// The row among those of the table that detects the bytes, first row first; null for none.
using ConverterLookup = const Converter* (*)(const uint8_t* bytes, std::size_t size);

}  // namespace torvex
