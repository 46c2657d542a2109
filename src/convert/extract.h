// Unpacking of archives: every wanted entry decoded, classified and stored or converted.
#pragma once

#include <cstdint>
#include <string>

#include "convert/run_context.h"
#include "platform/file.h"

namespace torvex {

// What an entry holds, told by its first decoded group, and what becomes of it.
enum EntryClass : uint8_t {
  ENTRY_UNCLASSIFIED = 0,
  ENTRY_BMP = 1,        // a BMP file
  ENTRY_OTHER = 2,      // any other data
  ENTRY_RAW_IMAGE = 3,  // a raw indexed image
  ENTRY_KIND_MASK = 3,
  ENTRY_CONVERT = 4,    // handed to a converter after decoding; its work file is temporary
};

// The class of an entry from the bytes of its first decoded group and the options.
int classifyEntry(const uint8_t* firstGroup, int size, const ConversionOptions& options);

// goOn: the batch goes on (the normal end, and a shortage of memory); stop: a failure or
// Ctrl-C, reported. An archive's work files are announced by the extraction itself, so
// `line` is always AnnouncedLine::none here.
// The archive is open at its first byte; `path` names it.
Outcome extractArchive(RunContext& run, InputFile& archive, const std::string& path, AnnouncedLine line);
// The same, opening the archive first (MSG_INPUT_OPEN_ERROR and stop when it cannot be opened).
Outcome extractArchive(RunContext& run, const std::string& path, AnnouncedLine line);

}  // namespace torvex
