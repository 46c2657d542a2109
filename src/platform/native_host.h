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

// A note for standard error when the words were taken as Shift_JIS bytes only because the
// locale does not read UTF-8 while one of them is valid UTF-8 beyond ASCII (a name typed
// in UTF-8 under LC_ALL=C): it says so and how to have names taken as UTF-8. Empty when
// there is nothing to say, and always on Windows, whose words come as characters.
std::string localeNamesNote(const std::vector<std::string>& words);

// The native host, relative paths resolved against the current directory.
std::unique_ptr<Host> makeNativeHost();

// Whether standard output is a terminal, and whether the locale of the environment
// (LC_ALL, LC_CTYPE, LANG) has UTF-8 as its character set.
bool standardOutputIsTerminal();
bool environmentLocaleIsUtf8();

// True where a file dropped on the program starts it with the file's full path as its only
// word (Windows' Explorer); false on POSIX.
bool dropsComeAsPaths();
// True when the console was made for this process alone, so that its window closes as the
// process ends (on Windows: started by a drop, or from Explorer), and a key can be read
// from it; never on POSIX.
bool consoleClosesWithProcess();
// Waits for a key pressed on that console, keys pressed before the call left out.
void waitForKey();

}  // namespace torvex
