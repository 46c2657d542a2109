// The command line and the batch over any argument words.
//
// Input: the words, separated by NUL bytes. parseCommandLine's record is compared with the
// rules of the command line worked out here (options, the range of -N, the input pattern
// and the output location), the wildcard match of every word is compared with a table
// match written here, and runBatch then runs the words over a small fixed directory in a
// host that keeps its files in memory: the run must end with one of the exit statuses,
// no descriptor open, a console of whole messages, no work file left behind, and no more
// files opened than the pattern matches.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/path.h"
#include "console_check.h"
#include "driver/batch.h"
#include "driver/command_line.h"
#include "report/messages.h"
#include "fuzz_check.h"
#include "support/le_fields.h"
#include "support/memory_host.h"
#include "platform/directory_search.h"

namespace torvex::fuzz {
namespace {

using test::le32;

// ---- The rules of the command line ----

bool optionWord(std::string_view word) {
  if (word.empty()) return false;
  if (word[0] == '-') return true;
  return word[0] == '/' && word.substr(1).find('/') == std::string_view::npos;
}

char optionLetter(std::string_view word) {
  if (word.size() < 2) return 0;
  const char c = word[1];
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// A "%d" read from text[at]: white space, a sign, digits; held within the 16-bit range.
bool readNumber(const std::string& text, std::size_t& at, long long& value) {
  const char* start = text.c_str() + at;
  char* end = nullptr;
  errno = 0;
  const long long read = std::strtoll(start, &end, 10);
  if (end == start) return false;
  value = read < -32768 ? -32768 : (read > 32767 ? 32767 : read);
  at += static_cast<std::size_t>(end - start);
  return true;
}

void expectedRange(std::string_view word, long long& first, long long& last) {
  const std::string text(word.substr(2));
  std::size_t at = 0;
  long long a = -1;
  long long b = -1;
  int read = 0;
  if (readNumber(text, at, a)) {
    read = 1;
    if (at < text.size() && text[at] == '-') {
      ++at;
      if (readNumber(text, at, b)) read = 2;
    }
  }
  if (read == 0) {
    a = 0;
    b = 9999;
  } else if (read == 1) {
    b = a;
  } else if (b < a) {
    std::swap(a, b);
  }
  if (a < 0 || b < 0) a = b = 30000;
  first = a;
  last = b;
}

void checkParse(const std::vector<std::string>& words, const CommandLine& line) {
  const ConversionOptions& options = line.options;
  int16_t doubleLines = 0, flipVertical = 0, rawExtract = 0;
  long long first = 0, last = 9999;
  const std::string* pattern = nullptr;
  const std::string* outputWord = nullptr;
  for (const std::string& word : words) {
    if (optionWord(word)) {
      switch (optionLetter(word)) {
        case 'A': doubleLines = 1; break;
        case 'R': flipVertical = 1; break;
        case 'X': rawExtract = 1; break;
        case 'N': expectedRange(word, first, last); break;
        default: break;
      }
    } else if (pattern == nullptr) {
      pattern = &word;
    } else {
      outputWord = &word;
    }
  }
  FUZZ_CHECK(options.doubleLines == doubleLines);
  FUZZ_CHECK(options.flipVertical == flipVertical);
  FUZZ_CHECK(options.rawExtract == rawExtract);
  FUZZ_CHECK(options.firstIndex == first && options.lastIndex == last);
  FUZZ_CHECK(0 <= options.firstIndex && options.firstIndex <= options.lastIndex);

  FUZZ_CHECK(line.inputPattern.has_value() == (pattern != nullptr));
  if (pattern != nullptr) {
    FUZZ_CHECK(*line.inputPattern == *pattern);
    const PathParts parts = splitPath(*pattern);
    FUZZ_CHECK(line.inputDrive == parts.drive && line.inputDirectory == parts.directory);
  }
  const PathParts output = outputWord != nullptr ? splitPath(*outputWord) : PathParts{};
  FUZZ_CHECK(line.output.drive == output.drive && line.output.directory == output.directory);
}

// ---- Wildcards ----

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The text as its characters: a Shift_JIS lead byte (81-9F, E0-FC) and a byte a double-byte
// character ends in (40-7E, 80-FC) are one; every other byte is one alone.
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const bool isLead = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
    std::size_t length = 1;
    if (isLead && i + 1 < text.size()) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      if ((second >= 0x40 && second <= 0x7E) || (second >= 0x80 && second <= 0xFC)) length = 2;
    }
    out.push_back(text.substr(i, length));
    i += length;
  }
  return out;
}

// One character of the pattern against one of the text: '?' takes any one character, a
// single-byte letter either case, a double-byte character only itself.
bool sameCharacter(std::string_view pattern, std::string_view text) {
  if (pattern == "?") return true;
  if (pattern.size() == 1 && text.size() == 1) return fold(pattern[0]) == fold(text[0]);
  return pattern == text;
}

// Table match over whole characters: matched[i][j] says whether text[i..] matches pattern[j..].
bool tableMatch(std::string_view textBytes, std::string_view patternBytes) {
  const std::vector<std::string_view> text = characters(textBytes), pattern = characters(patternBytes);
  const std::size_t n = text.size(), m = pattern.size();
  std::vector<char> next(m + 1, 0), row(m + 1, 0);
  // The row for the empty rest of the text: only stars are left to match it.
  next[m] = 1;
  for (std::size_t j = m; j-- > 0;) next[j] = pattern[j] == "*" && next[j + 1];
  for (std::size_t i = n; i-- > 0;) {
    row[m] = 0;
    for (std::size_t j = m; j-- > 0;) {
      if (pattern[j] == "*") {
        row[j] = row[j + 1] || next[j];
      } else {
        row[j] = sameCharacter(pattern[j], text[i]) && next[j + 1];
      }
    }
    row.swap(next);
  }
  return next[0] != 0;
}

bool referenceMatch(std::string_view name, std::string_view pattern) {
  const std::size_t patternDot = pattern.rfind('.');
  if (patternDot == std::string_view::npos) return tableMatch(name, pattern);
  const std::size_t nameDot = name.rfind('.');
  const std::string_view nameStem = nameDot == std::string_view::npos ? name : name.substr(0, nameDot);
  const std::string_view nameExt = nameDot == std::string_view::npos ? std::string_view{} : name.substr(nameDot + 1);
  return tableMatch(nameStem, pattern.substr(0, patternDot)) &&
         tableMatch(nameExt, pattern.substr(patternDot + 1));
}

void checkMatch(std::string_view name, std::string_view pattern) {
  const bool matched = matchesPattern(name, pattern);
  // The table costs name x pattern steps; beyond that only the answer's arrival counts.
  if (name.size() * pattern.size() <= (1u << 20)) FUZZ_CHECK(matched == referenceMatch(name, pattern));
}

// ---- The batch over a small directory ----

std::string rawImage() {
  std::string file = le32(12) + le32(1036) + le32(1036) + std::string(1024, '\x11');
  file += le32(0) + std::string("\x02\x00\x02\x00", 4) + "\x01\x02\x03\x04";
  return file;
}

std::string archive() {
  const std::string coded = "\x1F" "hello";  // five literals
  return std::string("elfpak\x1A\0", 8) + le32(static_cast<uint32_t>(coded.size())) + coded;
}

std::string bmpMember() {
  // 4 x 2 pixels of 8 bits, a block of 8 bytes, rows of 4 bytes.
  std::string file = "BM" + le32(70) + le32(0) + le32(62);
  file += le32(40) + le32(4) + le32(2) + std::string("\x01\x00\x08\x00", 4) + std::string(24, '\0');
  return file + std::string(8, '\x22') + "\x01\x02\x03\x04\x05\x06\x07\x08";
}

void prepareDirectory(MemoryHost& host) {
  host.addDirectory("SUB");
  host.addDirectory("OUT");
  host.addFile("A.BIN", rawImage());
  host.addFile("B.ARC", archive());
  host.addFile("pics.bin", bmpMember());
  host.addFile("OLD.BAK", "an earlier output");
  host.addFile("NOTE.TXT", "no picture in here");
  host.addFile("S", "BM");
  host.addFile(".HIDDEN", rawImage());
  host.addFile("SUB/C.BIN", archive());
  host.fileCap = 1 << 20;
}

void checkBatch(const std::vector<std::string>& words, const CommandLine& line) {
  MemoryHost host;
  prepareDirectory(host);
  std::vector<std::string> listed;
  const std::string directory = line.inputPattern ? line.inputDrive + line.inputDirectory : "";
  const bool listable = host.listDirectory(directory, listed);
  Console console{host};

  const int status = runBatch(line, host, console);

  FUZZ_CHECK(status == EXIT_OK || status == EXIT_FAILURE_REPORTED || status == EXIT_ABORTED ||
             status == EXIT_REFUSED);
  FUZZ_CHECK(host.openDescriptors() == 0);
  FUZZ_CHECK(host.badDescriptorCalls == 0);
  if (!line.inputPattern) {
    FUZZ_CHECK(status == EXIT_REFUSED);
    FUZZ_CHECK(host.console == messageText(MSG_USAGE));
    return;
  }
  bool lineFeedInWords = false;
  for (const std::string& word : words) lineFeedInWords |= word.find('\n') != std::string::npos;
  if (!lineFeedInWords) FUZZ_CHECK(consoleIsWellFormed(host.console));

  // No more files are opened than matched when the run began.
  const PathParts parts = splitPath(*line.inputPattern);
  const std::string namePattern = parts.stem + parts.extension;
  std::size_t matches = 0;
  if (listable && !namePattern.empty()) {
    for (const std::string& name : listed) matches += matchesPattern(name, namePattern) ? 1 : 0;
  }
  std::size_t opened = 0;
  for (std::size_t at = 0; (at = host.console.find("open ", at)) != std::string::npos; at += 5) {
    if (at == 0 || host.console[at - 1] == '\n') ++opened;
  }
  if (!lineFeedInWords) FUZZ_CHECK(opened <= matches);

  const bool writeFailed = host.console.find(messageText(MSG_WRITE_ERROR)) != std::string::npos ||
                           host.console.find(messageText(MSG_TEMP_DISK_FULL)) != std::string::npos;
  for (const std::string& name : host.fileNames()) {
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".$$$") == 0) FUZZ_CHECK(writeFailed);
  }
}

}  // namespace
}  // namespace torvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace torvex;
  std::vector<std::string> words;
  const auto* text = reinterpret_cast<const char*>(data);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i == size || text[i] == '\0') {
      if (size > 0) words.emplace_back(text + start, i - start);
      start = i + 1;
    }
  }
  const CommandLine line = parseCommandLine(words);
  fuzz::checkParse(words, line);

  const char* const names[] = {"A.BIN", "B.ARC", "pics.bin", "OLD.BAK", "NOTE.TXT", "S", "x.", "NOEXT"};
  for (std::size_t i = 0; i < words.size() && i < 4; ++i) {
    for (const char* name : names) fuzz::checkMatch(name, words[i]);
    for (std::size_t j = 0; j < words.size() && j < 4; ++j) fuzz::checkMatch(words[i], words[j]);
  }
  fuzz::checkBatch(words, line);
  return 0;
}
