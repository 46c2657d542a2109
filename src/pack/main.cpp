// torvex-pack: the way back from torvex's outputs to the game's files. Each subcommand has
// its own file (pack/<name>_command.h); this file only parses the command line and runs the
// subcommand that was named. Exit status: 0 success, 1 failure, 2 usage error.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pack/apply_command.h"
#include "pack/build_command.h"
#include "pack/command.h"
#include "pack/list_command.h"
#include "pack/picture_command.h"
#include "pack/repack_command.h"
#include "pack/unpack_command.h"
#include "platform/native_host.h"
#include "platform/processors.h"

#ifndef TORVEX_VERSION
#define TORVEX_VERSION "unknown"
#endif

namespace {

void print(std::FILE* stream, const std::string& text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace torvex::pack;
  torvex::prepareNativeProcess();
  CLI::App app{"torvex-pack puts edited files back into the game's files that torvex reads.",
               "torvex-pack"};
  app.set_version_flag("--version", "torvex-pack " TORVEX_VERSION);
  app.require_subcommand(1, 1);
  app.footer("Run 'torvex-pack SUBCOMMAND --help' for a subcommand's options.");

  ListArguments listArguments;
  CLI::App* list = addListCommand(app, listArguments);
  BuildArguments buildArguments;
  CLI::App* build = addBuildCommand(app, buildArguments);
  PictureArguments pictureArguments;
  CLI::App* picture = addPictureCommand(app, pictureArguments);
  UnpackArguments unpackArguments;
  CLI::App* unpack = addUnpackCommand(app, unpackArguments);
  RepackArguments repackArguments;
  CLI::App* repack = addRepackCommand(app, repackArguments);
  ApplyArguments applyArguments;
  CLI::App* apply = addApplyCommand(app, applyArguments);

  // The words as the tool's bytes (on Windows from the wide-character command line, so that
  // any name can be given), last word first as CLI11 takes them.
  std::vector<std::string> words = torvex::nativeCommandLineWords(argc, argv);
  std::reverse(words.begin(), words.end());
  try {
    app.parse(words);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    print(stderr, std::string("torvex-pack: ") + e.what() + "\nRun 'torvex-pack --help' for the usage.\n");
    return EXIT_USAGE_STATUS;
  }

  const std::unique_ptr<torvex::Host> native = torvex::makeNativeHost();
  torvex::Host& host = *native;
  CommandOutcome outcome;
  if (list->parsed()) outcome = runListCommand(host, listArguments);
  // The line of progress is drawn only for a person watching it.
  ProgressLine progress;
  if (torvex::standardErrorIsTerminal()) {
    progress = [&host](const std::string& text) {
      const std::string line = "\r" + text + "\x1b[K";
      host.stderrWrite(line.data(), line.size());
    };
  }
  if (build->parsed()) outcome = runBuildCommand(host, buildArguments, progress);
  if (picture->parsed()) outcome = runPictureCommand(host, pictureArguments);
  if (unpack->parsed()) outcome = runUnpackCommand(host, unpackArguments, progress);
  if (repack->parsed()) outcome = runRepackCommand(host, repackArguments, progress);
  if (apply->parsed()) outcome = runApplyCommand(host, applyArguments);
  // Texts hold names in the tool's bytes and go out through the host, as torvex's do (on a
  // Windows console window as characters); JSON is UTF-8 and goes out as it is.
  // Where the host converts names at its edge, the texts show them as the system spells them.
  if ((list->parsed() && listArguments.json) || (repack->parsed() && repackArguments.json)) {
    print(stdout, outcome.output);
  } else {
    const std::string output = host.nameForText(outcome.output);
    host.consoleWrite(output.data(), output.size());
  }
  const std::string errors = host.nameForText(outcome.errors);
  host.stderrWrite(errors.data(), errors.size());
  // A build stopped by Ctrl-C, SIGTERM or SIGHUP (its work file removed) exits as a process
  // that signal ends does.
  const int signalNumber = torvex::interruptSignal();
  if (outcome.status != 0 && signalNumber != 0) return 128 + signalNumber;
  return outcome.status;
}
