// The batch: every file that matches the input pattern, told apart by its first 12 bytes
// and handed to its converter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/command_line.h"
#include "platform/host.h"
#include "report/messages.h"

namespace torvex {

// Process exit statuses.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILURE_REPORTED = 1;
inline constexpr int EXIT_ABORTED = 130;
inline constexpr int EXIT_REFUSED = 255;

// The whole run; returns the process exit status: 255 for no file argument or a .BAK
// match, 130 after Ctrl-C, 1 when any failure was reported, else 0.
int runBatch(const CommandLine& commandLine, Host& host, Console& console);

// The exit status a finished run has earned (see runBatch).
int exitStatusOf(const Console& console);

}  // namespace torvex
