// One invocation of torvex: the console set up from the environment, the answers to
// --help and --version, the notes about the command line, and the batch.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/command_line.h"
#include "report/messages.h"
#include "platform/host.h"

namespace torvex {

// Chooses the console's texts (TORVEX_CONSOLE, else by the terminal and its locale) and
// whether notes are written (TORVEX_NOTES=0: none). A TORVEX_CONSOLE value it does not
// know is noted and left out of the choice.
void configureConsole(Console& console, bool outputIsTerminal, bool localeIsUtf8);

// The whole run for the words after the command name; returns the exit status. localeNote,
// when not empty, is noted once before the batch (how the locale spelled the names).
int runTorvex(const std::vector<std::string>& words, Console& console, std::string_view localeNote = {});

// Notes on standard error about words that the command line takes in its own way: file
// names after the first, an output place given again, an output word without its final
// separator (a directory, or nothing at all), -N with its numbers missing or in the next
// word, letters after an option's first, unknown options. The notes put the parse's own
// decisions (line.decisions) into words; they never read the words a second way.
void noteCommandLine(Console& console, const std::vector<std::string>& words, const CommandLine& line);

// The text --help prints after the usage text.
extern const char* const HELP_SUMMARY;

}  // namespace torvex
