// The input kinds the tool converts, in one table: how each is told by its first bytes, and
// the converter that takes it. The batch looks a file up by its first 12 bytes; the archive
// extraction looks an entry up by its first decoded group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "convert/converter.h"
#include "convert/run_context.h"

namespace torvex {

// Bytes read from the start of every input file to tell its kind.
inline constexpr std::size_t HEADER_PROBE_SIZE = 12;

// The row whose detect takes the bytes, first row first; null for none.
const Converter* converterFor(const uint8_t* bytes, std::size_t size);
// The same among the kinds an archive entry can be: the lookup the archive extraction is
// handed.
const Converter* entryConverterFor(const uint8_t* bytes, std::size_t size);

FileKind classifyHeader(const uint8_t header[HEADER_PROBE_SIZE]);

// One input file: opened once, told apart by its first 12 bytes and handed, still open, to
// its converter.
// A file too short to tell or of no known kind is passed over (goOn).
Outcome convertFile(RunContext& run, const std::string& path);

}  // namespace torvex
