// torvex: picture data of the game's archives, BMP sequences and raw images to BMP files.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "driver/batch.h"
#include "driver/session.h"
#include "platform/native_host.h"
#include "report/messages.h"

namespace {

// What the run needs beyond its buffers (names, the list of matches, a thrown exception)
// fits in this many bytes many times over.
constexpr std::size_t STARTING_MEMORY = 256 * 1024;

// The memory message from static text, which needs no memory of its own.
int reportNoMemory(torvex::Host& host) {
  const std::string_view text = torvex::messageText(torvex::MSG_NO_MEMORY);
  host.consoleWrite(text.data(), text.size());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  torvex::prepareNativeProcess();
  // The buffers are asked for without throwing and a shortage is reported where it happens.
  // Under a tighter limit of the address space a name or the list of matches may not be had
  // either: the run then ends with the memory message and status 1, never by an abort. A
  // process that cannot get even a little memory at the start could not raise an exception
  // at all (the runtime's own reserve for them is missing then, and asking without throwing
  // goes through a throw), so it ends at once with status 1, before anything can be printed.
  void* probe = std::malloc(STARTING_MEMORY);
  if (probe == nullptr) return 1;
  std::free(probe);
  std::unique_ptr<torvex::Host> host;
  try {
    host = torvex::makeNativeHost();
  } catch (...) {
    return 1;
  }
  try {
    const std::vector<std::string> words = torvex::nativeCommandLineWords(argc, argv);
    torvex::Console console{*host};
    torvex::configureConsole(console, torvex::standardOutputIsTerminal(), torvex::environmentLocaleIsUtf8());
    const int status = torvex::runTorvex(words, console, torvex::localeNamesNote(words));
    // Stopped by SIGTERM or SIGHUP as by Ctrl-C: the status says which signal it was.
    const int signalNumber = torvex::interruptSignal();
    return status == torvex::EXIT_ABORTED && signalNumber != 0 ? 128 + signalNumber : status;
  } catch (...) {
  }
  return reportNoMemory(*host);
}
