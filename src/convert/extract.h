// Unpacking of archives: every wanted entry decoded, classified and stored or converted.
#pragma once

#include <cstdint>
#include <string>

#include "convert/converter.h"
#include "convert/run_context.h"
#include "platform/file.h"

namespace torvex {

// The class of an entry from the bytes of its first decoded group and the options; the
// entry's kind is the row entryConverters finds for those bytes (entryConverterFor).
int classifyEntry(const uint8_t* firstGroup, int size, const ConversionOptions& options,
                  ConverterLookup entryConverters);

// Every wanted entry, its kind and converter found by entryConverters (entryConverterFor,
// convert/converters.h). goOn: the batch goes on (the normal end, and a shortage of
// memory); stop: a failure or Ctrl-C, reported. The extraction announces every output
// itself, the work files handed to a converter included.
// The archive is open at its first byte; `path` names it.
Outcome extractArchive(RunContext& run, InputFile& archive, const std::string& path,
                       ConverterLookup entryConverters);
// The same, opening the archive first (MSG_INPUT_OPEN_ERROR and stop when it cannot be opened).
Outcome extractArchive(RunContext& run, const std::string& path, ConverterLookup entryConverters);

}  // namespace torvex
