// The host of the machine the program runs on, named without its system's types so that
// the entry point stays the same on every host.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"

namespace torvex {

// Process set-up the native host needs before the first call (on POSIX: descriptors 0 to 2
// made valid, SIGINT, SIGTERM and SIGHUP noted for consoleBreak, SIGPIPE ignored, SIGXFSZ
// ignored so that a write beyond the file size limit fails as on a full disk).
void prepareNativeProcess();

// The signal that stopped the run (SIGINT, SIGTERM or SIGHUP), 0 when none arrived (or
// Ctrl-C came as a console event or a byte on standard input). A run it stopped exits with
// 128 + its number, as a process the signal ends does.
int interruptSignal();

// The words of the command line, the program name left out, as the tool's bytes: on POSIX
// argv as it is; on Windows the wide-character command line in Shift_JIS (argv, which the C
// runtime makes in the system's code page, is not used there).
std::vector<std::string> nativeCommandLineWords(int argc, char** argv);

// The native host, relative paths resolved against the current directory.
std::unique_ptr<Host> makeNativeHost();

// Whether standard output is a terminal, and whether the locale of the environment
// (LC_ALL, LC_CTYPE, LANG) has UTF-8 as its character set.
bool standardOutputIsTerminal();
bool environmentLocaleIsUtf8();

}  // namespace torvex
