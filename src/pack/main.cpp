// torvex-pack: the way back from torvex's outputs to the game's files. Each subcommand has
// its own file (pack/<name>_command.h); this file only parses the command line and runs the
// subcommand that was named, or the commands that files dropped on the program stand for
// (pack/drop.h). Exit status: 0 success, 1 failure, 2 usage error.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pack/apply_command.h"
#include "pack/build_command.h"
#include "pack/command.h"
#include "pack/drop.h"
#include "pack/input_dispatch.h"
#include "pack/list_command.h"
#include "pack/patch_command.h"
#include "pack/picture_command.h"
#include "pack/repack_command.h"
#include "pack/unpack_command.h"
#include "platform/native_host.h"
#include "platform/processors.h"

#ifndef TORVEX_VERSION
#define TORVEX_VERSION "unknown"
#endif

namespace {

using namespace torvex::pack;

void print(std::FILE* stream, const std::string& text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Texts hold names in the tool's bytes and go out through the host, as torvex's do (on a
// Windows console window as characters); JSON is UTF-8 and goes out as it is.
// Where the host converts names at its edge, the texts show them as the system spells them.
void printOutcome(torvex::Host& host, const CommandOutcome& outcome, bool json) {
  if (json) {
    print(stdout, outcome.output);
  } else {
    const std::string output = host.nameForText(outcome.output);
    host.consoleWrite(output.data(), output.size());
  }
  const std::string errors = host.nameForText(outcome.errors);
  host.stderrWrite(errors.data(), errors.size());
}

// How the locale spelled the names, unless TORVEX_NOTES=0.
void noteLocale(torvex::Host& host, const std::vector<std::string>& words) {
  const std::string note = torvex::localeNamesNote(words);
  const std::optional<std::string> notes = host.environment("TORVEX_NOTES");
  if (note.empty() || (notes && *notes == "0")) return;
  const std::string line = "torvex-pack: note: " + note + "\n";
  host.stderrWrite(line.data(), line.size());
}

// The line of progress is drawn only for a person watching it.
ProgressLine progressLine(torvex::Host& host) {
  if (!torvex::standardErrorIsTerminal()) return {};
  return [&host](const std::string& text) {
    const std::string line = "\r" + text + "\x1b[K";
    host.stderrWrite(line.data(), line.size());
  };
}

// A command stopped by Ctrl-C, SIGTERM or SIGHUP (a build's work file removed) exits as a
// process that signal ends does.
int exitStatusOf(const CommandOutcome& outcome) {
  const int signalNumber = torvex::interruptSignal();
  return outcome.status != 0 && signalNumber != 0 ? 128 + signalNumber : outcome.status;
}

// Every subcommand's arguments, filled by the parse.
struct Arguments {
  ListArguments list;
  BuildArguments build;
  PictureArguments picture;
  UnpackArguments unpack;
  RepackArguments repack;
  ApplyArguments apply;
  PatchArguments patch;
};

CommandOutcome runParsedCommand(torvex::Host& host, const CLI::App& app, const Arguments& arguments) {
  if (app.got_subcommand("list")) return runListCommand(host, arguments.list);
  const ProgressLine progress = progressLine(host);
  if (app.got_subcommand("build")) return runBuildCommand(host, arguments.build, progress);
  if (app.got_subcommand("picture")) return runPictureCommand(host, arguments.picture);
  if (app.got_subcommand("unpack")) return runUnpackOfInput(host, arguments.unpack, progress);
  if (app.got_subcommand("apply")) return runApplyCommand(host, arguments.apply);
  if (app.got_subcommand("patch")) return runPatchCommand(host, arguments.patch, progress);
  return runRepackOfFolder(host, arguments.repack, progress);
}

// The command line with its subcommand: parsed, run and its outcome printed.
int runCommandLine(torvex::Host& host, const std::vector<std::string>& words) {
  CLI::App app{"torvex-pack puts edited files back into the game's files that torvex reads.", "torvex-pack"};
  app.set_version_flag("--version", "torvex-pack " TORVEX_VERSION);
  app.require_subcommand(1, 1);
  app.footer("Run 'torvex-pack SUBCOMMAND --help' for a subcommand's options.");
  Arguments arguments;
  addListCommand(app, arguments.list);
  addBuildCommand(app, arguments.build);
  addPictureCommand(app, arguments.picture);
  addUnpackCommand(app, arguments.unpack);
  addRepackCommand(app, arguments.repack);
  addApplyCommand(app, arguments.apply);
  addPatchCommand(app, arguments.patch);
  // CLI11 takes the words last word first, and uses them up.
  std::vector<std::string> parsed(words.rbegin(), words.rend());
  try {
    app.parse(parsed);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // The help to read is the subcommand's where one was named.
    std::string help = "torvex-pack --help";
    for (const CLI::App* command : app.get_subcommands()) help = "torvex-pack " + command->get_name() + " --help";
    print(stderr, std::string("torvex-pack: ") + e.what() + "\nRun '" + help + "' for the usage.\n");
    return EXIT_USAGE_STATUS;
  }
  noteLocale(host, words);
  const CommandOutcome outcome = runParsedCommand(host, app, arguments);
  const bool json = (app.got_subcommand("list") && arguments.list.json) ||
                    (app.got_subcommand("repack") && arguments.repack.json) ||
                    (app.got_subcommand("unpack") && arguments.unpack.json);
  printOutcome(host, outcome, json);
  return exitStatusOf(outcome);
}

// Files and folders dropped on the program: each command's outcome printed as it ends.
int runDrop(torvex::Host& host, const std::vector<DroppedPath>& paths) {
  const CommandOutcome last = runDroppedPaths(
      host, paths, [&host](const CommandOutcome& outcome) { printOutcome(host, outcome, false); },
      progressLine(host));
  printOutcome(host, last, false);
  return exitStatusOf(last);
}

}  // namespace

int main(int argc, char** argv) {
  torvex::prepareNativeProcess();
  // The words as the tool's bytes (on Windows from the wide-character command line, so that
  // any name can be given).
  const std::vector<std::string> words = torvex::nativeCommandLineWords(argc, argv);
  const std::unique_ptr<torvex::Host> native = torvex::makeNativeHost();
  torvex::Host& host = *native;
  std::optional<std::vector<DroppedPath>> dropped;
  if (torvex::dropsComeAsPaths()) dropped = droppedPaths(host, words);
  const int status = dropped ? runDrop(host, *dropped) : runCommandLine(host, words);
  // A window made for this run alone closes with it: the texts stay until a key is pressed.
  if (torvex::consoleClosesWithProcess()) {
    const std::string prompt = "Press a key to close this window.\n";
    host.consoleWrite(prompt.data(), prompt.size());
    torvex::waitForKey();
  }
  return status;
}
