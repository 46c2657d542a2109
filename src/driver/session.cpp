/*
 * Carries one invocation from its words to an exit status. runTorvex answers help and version
 * requests itself; otherwise it parses the words, has noteCommandLine explain how they were taken,
 * and starts the batch. configureConsole belongs before it, as it settles the language of the
 * texts and whether notes appear. The note functions walk the words and line.decisions by the same
 * index, and look at the disk merely to choose their wording; nothing they find changes the parse.
 */
#include "driver/session.h"

#include <cstring>

#include "common/path.h"
#include "driver/batch.h"
#include "driver/command_line.h"

namespace torvex {

// The number range, the exit statuses and the variable names are repeated here as plain text, so a
// change to the code behind them has to be made here as well.
const char* const HELP_SUMMARY =
    "Options (also written with '/', as /A; only the letter after '-' counts: -AR is -A):\n"
    "  -A      double every picture row: each row is written twice (copied, not\n"
    "          interpolated), so the picture doubles in height\n"
    "  -R      store pictures upside down\n"
    "  -Nn-m   convert only the archive entries or BMP sequence pictures numbered n to m,\n"
    "          counted from 0, in one word: -N5 is 5 alone, -N3- is 3 alone, -N7-3 is\n"
    "          3 to 7. Without -N a run converts the numbers 0 to 9999 (-N10000- the\n"
    "          rest). While entries are skipped, a '>' is printed for every 12.\n"
    "  -X      store archive entries as decoded (.BIN files), without converting them\n"
    "  --help  this text      --version  the version\n"
    "\n"
    "Files:\n"
    "  filename   one file, or a pattern with * and ? that torvex expands itself\n"
    "             (quote it: torvex 'disc/*.BIN' out/); matched without regard to case\n"
    "  drive&dir  the output directory, ending in a separator (out/ writes into out;\n"
    "             out alone means the current directory); default the current directory\n"
    "  Outputs are named after the input: PICS.BIN gives PICS.BMP, PICS_01.BMP, ...; an\n"
    "  input ending in .ARC numbers its first output too (GAME_00.BMP). Names are made\n"
    "  upper case. An output that an archive entry or a BMP sequence picture replaces is\n"
    "  first renamed to the same name with .BAK; .BAK files are never converted.\n"
    "  Archive entries are decoded into work files (.$$$): in the output directory for\n"
    "  entries stored as they are, in the temporary directory for entries converted\n"
    "  further (removed afterwards).\n"
    "\n"
    "Exit status:\n"
    "  0 no failure; 1 a failure was reported; 130 stopped by Ctrl-C;\n"
    "  255 no file named, or a .BAK file matched\n"
    "\n"
    "Environment:\n"
    "  TORVEX_CONSOLE  sjis, utf-8 or en: the console texts as Shift_JIS bytes, in UTF-8\n"
    "                  or in English, everywhere (default: UTF-8 on a terminal whose\n"
    "                  locale is UTF-8, else the Shift_JIS bytes)\n"
    "  TORVEX_NOTES    0: no notes on standard error (failure diagnostics stay)\n"
    "  TMP, TEMP, TMPDIR  the first one set names the directory of the work files\n"
    "                  (none set, or empty: the current directory)\n"
    "\n"
    "The way back: torvex-pack unpack GAME.ARC lays a file out as a folder of entries and\n"
    "PNG pictures to edit, and torvex-pack repack GAME puts the edits back into the file\n"
    "the game reads (torvex-pack --help).\n";

namespace {

// Tests by opening for reading and closing at once, so a file that exists but cannot be opened
// counts as no file.
bool namesFile(Host& host, const std::string& word) {
  const int fd = host.openRead(word);
  if (fd == -1) return false;
  host.closeFile(fd);
  return true;
}

bool namesDirectory(Host& host, const std::string& word) {
  // A directory is listed by its name with a final separator (on Windows a name without one
  // is a pattern, which matches or fails to match names beside it).
  std::vector<std::string> names;
  // The listed names are dropped; success of the listing is the answer, so an empty directory
  // counts too.
  return host.listDirectory(word + "/", names);
}

// Where the outputs go for the output place a word gave.
std::string outputsGoInto(const std::string& word) {
  // For out/pics this is out/; for pics alone both parts are empty, which stands for the current
  // directory.
  const PathParts parts = splitPath(word);
  const std::string place = parts.drive + parts.directory;
  return place.empty() ? "the current directory" : place;
}

// Any role but inputPattern reads as the output place, so callers pass only words that are not
// options.
const char* roleText(WordRole role) {
  return role == WordRole::inputPattern ? "a file name" : "the output place";
}

void noteOption(Console& console, const std::vector<std::string>& words, const CommandLine& line, std::size_t i) {
  const std::string& word = words[i];
  const WordDecision& decision = line.decisions[i];
  switch (decision.effect) {
    case OptionEffect::alone:
      printNote(console, word + " alone is no option and is ignored");
      return;
    case OptionEffect::longWord:
      printNote(console, word + " is not an option of torvex and is ignored (see torvex --help)");
      return;
    case OptionEffect::unknownLetter:
      printNote(console, word + " is not an option of torvex and is ignored (the options are -A, -R, -Nn-m and -X)");
      return;
    // Only -N leaves the switch and goes on to the range notes below; the other effects are
    // finished inside it.
    case OptionEffect::range: break;
    case OptionEffect::doubleLines:
    case OptionEffect::flipVertical:
    case OptionEffect::rawExtract:
      if (decision.lettersIgnored) {
        // A word with one of these effects has a letter after its first character, so word[1]
        // exists. For -ar this gives -A.
        const std::string shown = std::string(1, word[0]) + upperAscii(word[1]);
        printNote(console, word + " is read as " + shown + ": only the letter after the '" + word[0] +
                               "' counts, so write each option as a word of its own");
      }
      return;
  }
  const std::string shown = std::string(1, word[0]) + upperAscii(word[1]);
  if (decision.range == RangeSource::noNumber) {
    printNote(console, word + ": no number follows " + shown + ", so every number 0-9999 is converted");
    return;
  }
  // No return here: a word whose numbers were read ends at the emptyWord test below.
  if (decision.numberAboveLimit) {
    printNote(console, word + ": a number above 32767 is taken as 32767, the highest number torvex counts to");
  }
  if (decision.range != RangeSource::emptyWord) return;
  // The bounds test has to come first, since -N may be the last word. For "-N 3-7" the next word
  // is a file word that begins with a number, so the note suggests -N3-7; in "-N -5" the next word
  // is an option and the plain note is printed.
  const bool nextIsFileWord = i + 1 < words.size() && line.decisions[i + 1].role != WordRole::option;
  if (nextIsFileWord && beginsWithNumber(words[i + 1])) {
    const std::string& next = words[i + 1];
    printNote(console, word + " " + next + ": the numbers belong in the word itself (" + word + next + "); " + word +
                           " alone converts every number 0-9999, and " + next + " is taken for " +
                           roleText(line.decisions[i + 1].role));
  } else {
    printNote(console, word + " without numbers converts every number 0-9999");
  }
}

// An output word: which place it took, what it replaced, and what a word without its
// final separator turned out to be.
void noteOutputWord(Console& console, const std::vector<std::string>& words, const CommandLine& line, std::size_t i,
                    std::vector<const std::string*>& laterFiles) {
  const std::string& word = words[i];
  const WordDecision& decision = line.decisions[i];
  // False as well when outputWord is empty. An earlier output word has lost its place to a later
  // one, so it must not be told as the place the outputs go into.
  const bool last = line.outputWord == i;
  if (decision.replaced) {
    printNote(console, word + " takes the place of " + words[*decision.replaced] + " as the output place" +
                           (last ? ", so the outputs go into " + outputsGoInto(word) : std::string()));
  }
  if (!decision.nameLeftOut) return;
  Host& host = console.host;
  // Asked before the test for last, so that every output word naming a file is gathered, replaced
  // or not. This is the usual result of a shell expanding an unquoted pattern, and noteCommandLine
  // tells it in one note.
  if (namesFile(host, word)) {
    // A pointer into the caller's words, which must stay unchanged until noteCommandLine has
    // printed its summary.
    laterFiles.push_back(&word);
  } else if (!last) {
    // A replaced word that names no file has no effect on the run, so its missing separator is not
    // worth a note.
    return;
  } else if (namesDirectory(host, word)) {
    printNote(console, word + " names a directory, but without a final separator its last part is a file name: " +
                           "the outputs go into " + outputsGoInto(word) + "; write " + word + "/");
  } else {
    const std::string stem = splitPath(word).stem;
    printNote(console, word + " names no file or directory: without a final separator its last part, " + stem +
                           ", is taken for a file name and left out, so the outputs go into " + outputsGoInto(word) +
                           "; to write into a directory " + stem + ", make it and write " + word + "/");
  }
}

}  // namespace

void configureConsole(Console& console, bool outputIsTerminal, bool localeIsUtf8) {
  const std::optional<std::string> notes = console.host.environment("TORVEX_NOTES");
  // Only the exact value 0 turns notes off; an unset variable or any other text leaves them on.
  // This is settled before the first note can be printed below.
  console.notes = !(notes && *notes == "0");
  std::optional<ConsoleText> forced;
  if (const std::optional<std::string> setting = console.host.environment("TORVEX_CONSOLE")) {
    forced = consoleTextSetting(*setting);
    // An unknown value leaves forced empty, so the terminal and the locale decide, just as when
    // the variable is unset. An empty value does the same without a note.
    if (!forced && !setting->empty()) {
      printNote(console, "TORVEX_CONSOLE=" + *setting + " is not one of sjis, utf-8 and en, and is ignored");
    }
  }
  console.text = chooseConsoleText(forced, outputIsTerminal, localeIsUtf8);
}

void noteCommandLine(Console& console, const std::vector<std::string>& words, const CommandLine& line) {
  // Leaving here also spares the file and directory probes, which serve the notes alone.
  if (!console.notes) return;
  const std::string* input = nullptr;
  std::vector<const std::string*> laterFiles;
  for (std::size_t i = 0; i < words.size(); ++i) {
    switch (line.decisions[i].role) {
      case WordRole::option: noteOption(console, words, line, i); break;
      case WordRole::inputPattern: input = &words[i]; break;
      case WordRole::outputPlace: noteOutputWord(console, words, line, i, laterFiles); break;
    }
  }
  if (!laterFiles.empty()) {
    // input is dereferenced unchecked: a line with an output word must also have an input word.
    // With A.BIN B.BIN C.BIN D.BIN, laterFiles holds three words and the text reads "B.BIN and 2
    // more words".
    std::string text = "only " + *input + " is converted: ";
    text += laterFiles.size() == 1 ? *laterFiles[0] + " names a file too"
                                   : *laterFiles[0] + " and " + std::to_string(laterFiles.size() - 1) +
                                         " more words name files too";
    text += ", but torvex takes one file name or pattern and then the output directory; "
            "quote the pattern to let torvex expand it";
    printNote(console, text);
  }
}

int runTorvex(const std::vector<std::string>& words, Console& console, std::string_view localeNote) {
  // These short forms ask for help only as the sole word; beside other words they go to the parser
  // as options.
  bool help = words.size() == 1 && (words[0] == "-h" || words[0] == "-?");
  for (const std::string& word : words) {
    // Returns from inside the loop, so --version wins over --help in either order. That is why
    // --help below merely sets a flag and lets the search go on.
    if (word == "--version") {
      const std::string text = "torvex " TORVEX_VERSION "\n";
      console.host.consoleWrite(text.data(), text.size());
      return EXIT_OK;
    }
    if (word == "--help") help = true;
  }
  if (help) {
    printMessage(console, MSG_USAGE);
    console.host.consoleWrite(HELP_SUMMARY, std::strlen(HELP_SUMMARY));
    return EXIT_OK;
  }
  // Comes after the help and version answers, which are therefore given without this note.
  if (!localeNote.empty()) printNote(console, localeNote);
  const CommandLine commandLine = parseCommandLine(words);
  // The notes go out before the batch starts, so they precede its messages and any failure.
  noteCommandLine(console, words, commandLine);
  return runBatch(commandLine, console.host, console);
}

}  // namespace torvex
