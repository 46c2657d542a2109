// convertFile over any input file: the dispatch on the first 12 bytes, the three
// converters, and the archive's hand-off of decoded entries to the other two.
//
// Input: a 6-byte set-up, then the bytes of the input file.
//   byte 0  bit 0 -A, bit 1 -R, bit 2 -X, bit 3 -N (bounds from bytes 1 and 2); bit 4 a
//           rename onto an existing name is denied (as on DOS) instead of replacing it;
//           bit 5 outputs of an earlier run lie in the output location; bit 6 directories
//           hold the backup names, so backups are refused; bit 7 reads are short.
//   byte 1  the first -N bound, a signed byte
//   byte 2  the second -N bound, a signed byte; -128 leaves it out ("-N5")
//   byte 3  bits 0-1 the output location, bits 2-3 TMP and TEMP, bits 4-7 the largest file
//           the medium takes (from 2 MiB down to nothing: the write failures)
//   byte 4  bits 0-1 the input's name, bits 2-4 which create call fails (0: none),
//           bits 5-7 at which poll Ctrl-C is pressed (0: never)
//   byte 5  bits 0-3 which buffer the machine refuses (0: none but those beyond its
//           limit), bits 4-7 one more host call that fails: 0 none, else the 1st, 2nd or
//           3rd open for reading, rename, removal, read or close
// Everything lives in a host that keeps its files in memory. After the run: no descriptor
// is open or was misused, the console is a run of whole messages with its last line ended,
// every created file has an upper-case name in the output or the temporary location, and
// the input is unchanged. Unless a rename or a removal was made to fail (whose outcome the
// tool does not report), a work file is left only after a reported write failure; after a
// run without failures every announced output exists, and a raw image's BMP files are as
// long as their headers say.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/path.h"
#include "console_check.h"
#include "driver/batch.h"
#include "driver/command_line.h"
#include "report/messages.h"
#include "convert/converters.h"
#include "convert/run_context.h"
#include "buffer_limit.h"
#include "fuzz_check.h"
#include "support/memory_host.h"

namespace torvex::fuzz {
namespace {

constexpr std::size_t SETUP_SIZE = 6;

constexpr MemoryHost::Call FAILING_CALLS[] = {MemoryHost::Call::openRead, MemoryHost::Call::rename,
                                              MemoryHost::Call::remove, MemoryHost::Call::read,
                                              MemoryHost::Call::close};
constexpr int FAILING_CALL_KINDS = sizeof FAILING_CALLS / sizeof FAILING_CALLS[0];

struct InputName {
  const char* name;
  const char* firstStem;  // the stem of its first output, as created
};
constexpr InputName INPUT_NAMES[] = {
    {"IN.BIN", "IN"},
    {"pics.arc", "PICS_00"},
    {"Data", "DATA"},
    {"SELF.BMP", "SELF"},  // a BMP sequence's first output replaces the input's own name
};

struct Location {
  const char* given;      // as the command line or the environment names it
  const char* directory;  // the directory that exists for it, or nullptr
};
constexpr Location OUTPUT_LOCATIONS[] = {
    {"", ""}, {"OUT\\", "OUT"}, {"out/", "out"}, {"MISSING\\", nullptr}};

// The largest file the medium takes. The first, 1 MiB, holds every output of a small input
// (and is reached in a fraction of a second by an entry that claims gigabytes); the others
// make the writes fail at every kind of place: the headers, the colour table, the rows,
// the first and the second flush of the output buffer.
constexpr std::size_t FILE_CAPS[] = {1 << 20, 0,    1,     14,    54,     100,    1078,   1100,
                                     2048,    4096, 5000,  16384, 65536, 262144, 262145, 2 << 20};

bool contains(const std::string& text, MessageId id) {
  return text.find(messageText(id)) != std::string::npos;
}

std::string leafOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string inDirectory(const std::string& directory, const std::string& leaf) {
  return directory.empty() ? leaf : directory + "/" + leaf;
}

bool hasLowerCase(const std::string& text) {
  for (const char c : text) {
    if (c >= 'a' && c <= 'z') return true;
  }
  return false;
}

// TORVEX_FUZZ_TRACE set: what a run did, for reading a finding back.
void trace(const MemoryHost& host, const std::vector<std::string>& words, int result) {
  std::string line = "words:";
  for (const std::string& word : words) line += " [" + word + "]";
  std::fprintf(stderr, "%s\nresult %d\nconsole:\n%s\nfiles:\n", line.c_str(), result, host.console.c_str());
  for (const std::string& name : host.fileNames()) {
    std::fprintf(stderr, "  %s (%zu bytes)\n", name.c_str(), host.file(name)->size());
  }
}

void run(const uint8_t* data, std::size_t size) {
  const uint8_t flags = data[0];
  const auto firstBound = static_cast<int8_t>(data[1]);
  const auto secondBound = static_cast<int8_t>(data[2]);
  const uint8_t places = data[3];
  const uint8_t faults = data[4];
  const uint8_t moreFaults = data[5];
  const std::string content(reinterpret_cast<const char*>(data) + SETUP_SIZE, size - SETUP_SIZE);

  const InputName& input = INPUT_NAMES[faults & 3];
  const Location& output = OUTPUT_LOCATIONS[places & 3];

  MemoryHost host;
  host.denyRenameOntoExisting = (flags & 0x10) != 0;
  host.readChunk = (flags & 0x80) != 0 ? 13 : 0;
  host.fileCap = FILE_CAPS[places >> 4];
  host.failCreateAt = (faults >> 2) & 7;
  host.breakAtPoll = faults >> 5;
  if ((moreFaults >> 4) != 0) {
    const int choice = (moreFaults >> 4) - 1;
    host.failingCall = FAILING_CALLS[choice % FAILING_CALL_KINDS];
    host.failingCallAt = 1 + choice / FAILING_CALL_KINDS;
  }
  std::string temporary;  // the directory work files for conversion go to
  switch ((places >> 2) & 3) {
    case 0:
      break;  // neither set: the current directory
    case 1:
      host.environmentTable["TMP"] = "TMP\\";
      host.addDirectory("TMP");
      temporary = "TMP";
      break;
    case 2:
      host.environmentTable["TMP"] = "";
      host.environmentTable["TEMP"] = "NOPE";  // not read: an empty TMP counts
      break;
    case 3:
      host.environmentTable["TEMP"] = "NOPE";  // names a directory that is not there
      temporary = "NOPE";
      break;
  }
  if (output.directory != nullptr) {
    host.addDirectory(output.directory);
    const std::string stem = input.firstStem;
    if ((flags & 0x20) != 0) {
      for (const std::string& leaf : {stem + ".BMP", stem + ".BIN", stem + "_01.BMP"}) {
        const std::string path = inDirectory(output.directory, leaf);
        if (MemoryHost::key(path) != MemoryHost::key(input.name)) host.addFile(path, "an earlier output");
      }
    }
    if ((flags & 0x40) != 0) {
      host.addDirectory(inDirectory(output.directory, stem + ".BAK"));
      host.addDirectory(inDirectory(output.directory, stem + "_01.BAK"));
    }
  }
  host.addFile(input.name, content);
  const auto inputFile = host.handle(input.name);
  const std::vector<std::string> before = host.fileNames();

  std::vector<std::string> words{input.name};
  if (output.given[0] != '\0') words.emplace_back(output.given);
  if ((flags & 0x01) != 0) words.emplace_back("-A");
  if ((flags & 0x02) != 0) words.emplace_back("-R");
  if ((flags & 0x04) != 0) words.emplace_back("-X");
  if ((flags & 0x08) != 0) {
    char range[32];
    if (secondBound == -128) {
      std::snprintf(range, sizeof range, "-N%d", firstBound);
    } else {
      std::snprintf(range, sizeof range, "-N%d-%d", firstBound, secondBound);
    }
    words.emplace_back(range);
  }
  const CommandLine commandLine = parseCommandLine(words);
  Console console{host};
  RunContext context{commandLine.options, commandLine.output, console, host};

  failBufferAt(moreFaults & 0x0F);
  const int result = convertFile(context, input.name) == Outcome::goOn ? 0 : -1;
  failBufferAt(0);
  if (std::getenv("TORVEX_FUZZ_TRACE") != nullptr) trace(host, words, result);

  FUZZ_CHECK(result == 0 || result == -1);
  FUZZ_CHECK(host.openDescriptors() == 0);
  FUZZ_CHECK(host.badDescriptorCalls == 0);
  FUZZ_CHECK(consoleIsWellFormed(host.console));

  // A refused rename or removal is not reported: a work file may stay, an output may be
  // missing.
  const bool quietFault = host.injectedFailures != 0 && (host.failingCall == MemoryHost::Call::rename ||
                                                         host.failingCall == MemoryHost::Call::remove);
  const bool writeFailed = contains(host.console, MSG_WRITE_ERROR) || contains(host.console, MSG_TEMP_DISK_FULL);
  const std::string outputKey = output.directory != nullptr ? MemoryHost::key(output.directory) : "";
  for (const std::string& name : host.fileNames()) {
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".$$$") == 0) FUZZ_CHECK(writeFailed || quietFault);
  }
  for (const std::string& name : host.created) {
    FUZZ_CHECK(!hasLowerCase(leafOf(name)));
    const std::string parent = name.size() > leafOf(name).size() ? name.substr(0, name.size() - leafOf(name).size() - 1) : "";
    FUZZ_CHECK(parent == outputKey || parent == MemoryHost::key(temporary));
  }

  uint8_t probe[HEADER_PROBE_SIZE] = {};
  const bool probed = content.size() >= HEADER_PROBE_SIZE;
  if (probed) std::copy(content.begin(), content.begin() + HEADER_PROBE_SIZE, probe);
  const bool rawImage = probed && classifyHeader(probe) == KIND_RAW_IMAGE;
  // A raw image's BMP file is written over any file of its name without a backup, the input
  // itself included when it bears that name.
  const bool selfReplaced = rawImage && outputKey.empty() && std::string(input.name) == "SELF.BMP";
  if (!selfReplaced) FUZZ_CHECK(*inputFile == content);

  if (console.failureReported || console.aborted || quietFault) return;
  // After a clean run every announced output is there, under its upper-cased name in the
  // output location as the command line gave it. An archive entry announced as a picture
  // may go to a converter that finds no picture in it; its .BIN files are always there.
  const bool archive = probed && classifyHeader(probe) == KIND_ARCHIVE;
  std::size_t at = 0;
  while ((at = host.console.find("-->", at)) != std::string::npos) {
    const std::size_t end = host.console.find('\n', at);
    FUZZ_CHECK(end != std::string::npos);
    const std::string announced = host.console.substr(at + 3, end - at - 3);
    const bool bin = announced.size() >= 4 && announced.compare(announced.size() - 4, 4, ".BIN") == 0;
    if (!archive || bin) FUZZ_CHECK(host.isFile(inDirectory(outputKey, leafOf(announced))));
    at = end;
  }
  if (rawImage) {
    for (const std::string& name : host.created) {
      const std::string* bmp = host.file(name);
      if (bmp == nullptr) continue;
      FUZZ_CHECK(bmp->size() >= 54);
      const auto* bytes = reinterpret_cast<const uint8_t*>(bmp->data());
      FUZZ_CHECK(bytes[0] == 'B' && bytes[1] == 'M');
      FUZZ_CHECK(loadLe32(bytes + 2) == bmp->size());
      FUZZ_CHECK(loadLeS32(bytes + 22) > 0);
    }
  }
}

}  // namespace
}  // namespace torvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < torvex::fuzz::SETUP_SIZE) return 0;
  torvex::fuzz::run(data, size);
  return 0;
}
