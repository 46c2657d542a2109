// torvex: picture data of the game's archives, BMP sequences and raw images to BMP files.
#include <string>
#include <vector>

#include "driver/batch.h"
#include "driver/command_line.h"
#include "driver/messages.h"
#include "platform/posix_host.h"

int main(int argc, char** argv) {
  torvex::preparePosixProcess();
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  const torvex::CommandLine commandLine = torvex::parseCommandLine(words);
  torvex::PosixHost host;
  torvex::Console console{host};
  return torvex::runBatch(commandLine, host, console);
}
