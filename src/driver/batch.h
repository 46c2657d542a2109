// The batch: every file that matches the input pattern, told apart by its first 12 bytes
// and handed to its converter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/command_line.h"
#include "driver/messages.h"
#include "driver/run_context.h"
#include "platform/host.h"

namespace torvex {

enum FileKind { KIND_ARCHIVE, KIND_BMP_SEQUENCE, KIND_RAW_IMAGE, KIND_UNKNOWN };

// The whole run; returns the process exit status: 255 for no file argument or a .BAK
// match, 130 after Ctrl-C, 1 when any failure was reported, else 0.
int runBatch(const CommandLine& commandLine, Host& host, Console& console);

// How many files the pattern matches now.
int countMatches(Host& host, std::string_view pattern);

// One input file. 0: the batch goes on (also for a file passed over); -1: it stops.
int convertFile(RunContext& run, const std::string& path);

FileKind classifyHeader(const uint8_t header[HEADER_PROBE_SIZE]);

// Never waits: -1 when Ctrl-C was pressed since the last poll, else 0.
int pollBreak(Console& console);

// The exit status a finished run has earned (see runBatch).
int exitStatusOf(const Console& console);

}  // namespace torvex
