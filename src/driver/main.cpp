// torvex: picture data of the game's archives, BMP sequences and raw images to BMP files.
#include <memory>
#include <string>
#include <vector>

#include "driver/session.h"
#include "platform/native_host.h"
#include "report/messages.h"

int main(int argc, char** argv) {
  torvex::prepareNativeProcess();
  const std::vector<std::string> words = torvex::nativeCommandLineWords(argc, argv);
  const std::unique_ptr<torvex::Host> host = torvex::makeNativeHost();
  torvex::Console console{*host};
  torvex::configureConsole(console, torvex::standardOutputIsTerminal(), torvex::environmentLocaleIsUtf8());
  return torvex::runTorvex(words, console);
}
