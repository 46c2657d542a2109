// What one run hands to every converter: the parsed command line, the console and the host.
#pragma once

#include "driver/command_line.h"
#include "driver/messages.h"
#include "platform/host.h"

namespace torvex {

struct RunContext {
  const CommandLine& commandLine;
  Console& console;
  Host& host;

  const ConversionOptions& options() const { return commandLine.options; }
};

}  // namespace torvex
