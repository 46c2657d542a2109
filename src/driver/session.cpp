#include "driver/session.h"

#include <cstring>

#include "common/path.h"
#include "driver/batch.h"
#include "driver/command_line.h"

namespace torvex {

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
    "                  (none set, or empty: the current directory)\n";

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

char upperLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// True when the -N text begins as a number does (white space, a sign, a digit).
bool beginsWithNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

// True when a run of digits in the range text stands for a number above 32767, which -N
// takes as 32767.
bool numberAboveLimit(std::string_view range) {
  long value = 0;
  for (const char c : range) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      if (value > 32767) return true;
    } else {
      value = 0;
    }
  }
  return false;
}

bool namesFile(Host& host, const std::string& word) {
  const int fd = host.openRead(word);
  if (fd == -1) return false;
  host.closeFile(fd);
  return true;
}

bool namesDirectory(Host& host, const std::string& word) {
  std::vector<std::string> names;
  return host.listDirectory(word, names);
}

void noteOption(Console& console, const std::string& word, const std::string* next) {
  if (word.size() < 2) {
    printNote(console, word + " alone is no option and is ignored");
    return;
  }
  if (word[0] == '-' && word[1] == '-') {
    printNote(console, word + " is not an option of torvex and is ignored (see torvex --help)");
    return;
  }
  const char letter = upperLetter(word[1]);
  const std::string shown = std::string(1, word[0]) + letter;
  if (letter == 'N') {
    const std::string_view range = std::string_view(word).substr(2);
    if (range.empty() && next != nullptr && beginsWithNumber(*next)) {
      printNote(console, word + " " + *next + ": the numbers belong in the word itself (" + word + *next +
                             "); " + word + " alone converts every number 0-9999, and " + *next +
                             " is taken for a file name");
    } else if (range.empty()) {
      printNote(console, word + " without numbers converts every number 0-9999");
    } else if (!beginsWithNumber(range)) {
      printNote(console, word + ": no number follows " + shown + ", so every number 0-9999 is converted");
    } else if (numberAboveLimit(range)) {
      printNote(console, word + ": a number above 32767 is taken as 32767, the highest number torvex counts to");
    }
    return;
  }
  if (letter == 'A' || letter == 'R' || letter == 'X') {
    if (word.size() > 2) {
      printNote(console, word + " is read as " + shown +
                             ": only the letter after the '" + word[0] +
                             "' counts, so write each option as a word of its own");
    }
    return;
  }
  printNote(console, word + " is not an option of torvex and is ignored (the options are -A, -R, -Nn-m and -X)");
}

}  // namespace

void configureConsole(Console& console, bool outputIsTerminal, bool localeIsUtf8) {
  const std::optional<std::string> notes = console.host.environment("TORVEX_NOTES");
  console.notes = !(notes && *notes == "0");
  std::optional<ConsoleText> forced;
  if (const std::optional<std::string> setting = console.host.environment("TORVEX_CONSOLE")) {
    forced = consoleTextSetting(*setting);
    if (!forced && !setting->empty()) {
      printNote(console, "TORVEX_CONSOLE=" + *setting + " is not one of sjis, utf-8 and en, and is ignored");
    }
  }
  console.text = chooseConsoleText(forced, outputIsTerminal, localeIsUtf8);
}

void noteCommandLine(Console& console, const std::vector<std::string>& words) {
  if (!console.notes) return;
  Host& host = console.host;
  const std::string* input = nullptr;
  std::vector<const std::string*> laterFiles;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (isOptionWord(word)) {
      noteOption(console, word, i + 1 < words.size() ? &words[i + 1] : nullptr);
      continue;
    }
    if (input == nullptr) {
      input = &word;
      continue;
    }
    // A word after the file name names the output location.
    if (word.empty() || isSeparator(word.back())) continue;
    if (namesFile(host, word)) {
      laterFiles.push_back(&word);
    } else if (namesDirectory(host, word)) {
      const std::string kept = splitPath(word).directory;
      printNote(console, word + " names a directory, but without a final separator its last part is a file name: " +
                             "the outputs go into " + (kept.empty() ? "the current directory" : kept) +
                             "; write " + word + "/");
    }
  }
  if (!laterFiles.empty()) {
    std::string text = "only " + *input + " is converted: ";
    text += laterFiles.size() == 1 ? *laterFiles[0] + " names a file too"
                                   : *laterFiles[0] + " and " + std::to_string(laterFiles.size() - 1) +
                                         " more words name files too";
    text += ", but torvex takes one file name or pattern and then the output directory; "
            "quote the pattern to let torvex expand it";
    printNote(console, text);
  }
}

int runTorvex(const std::vector<std::string>& words, Console& console) {
  bool help = words.size() == 1 && (words[0] == "-h" || words[0] == "-?");
  for (const std::string& word : words) {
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
  noteCommandLine(console, words);
  const CommandLine commandLine = parseCommandLine(words);
  return runBatch(commandLine, console.host, console);
}

}  // namespace torvex
