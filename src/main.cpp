// torvex: picture data of the game's archives, BMP sequences and raw images to BMP files.
#include <string>
#include <vector>

#include "driver/messages.h"
#include "driver/session.h"
#include "platform/posix_host.h"

int main(int argc, char** argv) {
  torvex::preparePosixProcess();
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  torvex::PosixHost host;
  torvex::Console console{host};
  torvex::configureConsole(console, torvex::standardOutputIsTerminal(), torvex::environmentLocaleIsUtf8());
  return torvex::runTorvex(words, console);
}
