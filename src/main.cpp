// torvex: picture data of the game's archives, BMP sequences and raw images to BMP files.
#include <string>
#include <vector>

#include "driver/batch.h"
#include "driver/command_line.h"
#include "driver/messages.h"
#if defined(_WIN32)
#include "platform/windows_host.h"

// The C runtime expands no wildcards into argv: torvex reads the command line itself and
// expands its patterns by its own rules, as on every host.
extern "C" {
int _dowildcard = 0;
}
#else
#include "platform/posix_host.h"
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
  (void)argc;
  (void)argv;
  torvex::prepareWindowsProcess();
  const std::vector<std::string> words = torvex::windowsCommandLineWords();
  torvex::WindowsHost host;
#else
  torvex::preparePosixProcess();
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  torvex::PosixHost host;
#endif
  const torvex::CommandLine commandLine = torvex::parseCommandLine(words);
  torvex::Console console{host};
  return torvex::runBatch(commandLine, host, console);
}
