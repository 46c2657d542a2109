/*
 * Checks whether the counted bytes of an LZSS entry, copied and followed by zeros, still decode to
 * what the original gives. Small hand-made cases fix the expected answers, random code is judged
 * by decoding both the original and the copy, and long code must get the same answer from an
 * archive file as from memory. The decoder may read one byte past the count to finish a
 * back-reference, and several answers turn on that byte.
 */
#include "archive/copied_code.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "archive/container.h"
#include "archive/lzss.h"
#include "platform/file.h"
#include "support/harness.h"
#include "support/memory_host.h"

namespace torvex {
namespace {

using test::bytes;

// The span borrows the string's bytes without copying, so the string must outlive it.
std::span<const uint8_t> spanOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// What the decoder makes of `coded` with packedSize counted, the data ending where `coded`
// does; `taken` is where the source stood at the end.
std::string decodeAll(const std::string& coded, int32_t packedSize, std::size_t* taken = nullptr) {
  MemoryCodedSource source(reinterpret_cast<const uint8_t*>(coded.data()), coded.size());
  std::vector<uint8_t> window(WINDOW_SIZE);
  std::vector<uint8_t> out(16 * GROUP_BUFFER_SIZE);
  LzssDecoder decoder;
  begin(decoder, window.data(), source, packedSize);
  std::string result;
  // Each round overwrites out, so its bytes are appended to the result before the next call.
  while (hasMore(decoder)) {
    const std::size_t n = decodeGroups(decoder, out.data(), out.size());
    result.append(reinterpret_cast<const char*>(out.data()), n);
  }
  // Can be packedSize + 1, when the last back-reference has its first byte inside the count and
  // its second just past it.
  if (taken != nullptr) *taken = source.position();
  return result;
}

// What a copy of the first `copied` bytes of inFile, followed by zeros, decodes to.
std::string decodeCopied(const std::string& inFile, std::size_t copied, int32_t packedSize) {
  std::string relaid = inFile.substr(0, copied);
  // Leaves zeros for a read past the count: with count 2 and 00 05 copied, the buffer becomes 00
  // 05 00 00. A negative count is taken as 0, since as a size_t it would ask for a huge string.
  relaid.resize(static_cast<std::size_t>(std::max(packedSize, 0)) + 2, '\0');
  return decodeAll(relaid, packedSize);
}

// One whole group in nine bytes: the flag FF marks eight literals, so a count of 9 ends exactly
// between two groups.
const std::string EIGHT_LITERALS = bytes({0xFF, 1, 2, 3, 4, 5, 6, 7, 8});

struct Case {
  const char* what;
  std::string inFile;
  // Independent of inFile's length: lower when bytes follow the code, higher when the file is cut,
  // and possibly zero or negative.
  int32_t packedSize;
  CopiedCode expected;
};

// Take 00 05 37 with count 2: the flag 00 starts a back-reference, 05 is its first byte and the
// last one counted, and 37 is read from past the count. A zero there would decode differently, so
// the answer is copiesWithNext; were the file's own byte 00, it would be copies.
TEST(CopiedCode, TellsWhatACopyFollowedByZerosDecodesTo) {
  const Case cases[] = {
      {"nothing counted", bytes({0x05}), 0, CopiedCode::copies},
      {"a negative count", bytes({0x00, 0x05}), -4, CopiedCode::copies},
      {"whole, padded with zeros", EIGHT_LITERALS + bytes({0}), 9, CopiedCode::copies},
      {"whole, padding not zero, nothing read past the count", EIGHT_LITERALS + bytes({0x37}), 9,
       CopiedCode::copies},
      {"last back-reference reads a zero past the count", bytes({0x00, 0x05, 0x00}), 2, CopiedCode::copies},
      {"last back-reference reads a byte not zero past the count", bytes({0x00, 0x05, 0x37}), 2,
       CopiedCode::copiesWithNext},
      {"past a whole group, a back-reference reads past the count",
       EIGHT_LITERALS + bytes({0xFE, 0x00, 0x05}), 11, CopiedCode::copiesWithNext},
      {"the file ends at the count, nothing read past it", EIGHT_LITERALS, 9, CopiedCode::copies},
      {"the file ends at the count, before the last back-reference's second byte", bytes({0x00, 0x05}), 2,
       CopiedCode::cut},
      {"the file ends inside the literals", bytes({0xFF, 1, 2, 3}), 9, CopiedCode::cut},
      {"the file ends inside a back-reference", bytes({0x00, 0x05}), 9, CopiedCode::cut},
      // The flag byte missing heads a group of no items: 0xFF and a zero give the same.
      {"the file ends before a flag byte that counts no item", EIGHT_LITERALS, 10, CopiedCode::copies},
      {"the file ends before a flag byte of a group with items", EIGHT_LITERALS, 12, CopiedCode::cut},
      {"nothing of the code in the file", "", 40, CopiedCode::cut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(checkCopiedCode(spanOf(c.inFile), c.packedSize), c.expected);
  }
}

// Random code, cut or whole, padded with zeros or not: every answer holds when decoded.
TEST(CopiedCode, AnswersHoldForRandomCode) {
  // The fixed seed makes the rounds repeat, so a round number in a failure trace can be
  // reproduced.
  std::mt19937 random(20270102);
  int seen[3] = {};
  for (int round = 0; round < 4000; ++round) {
    const auto length = static_cast<std::size_t>(random() % 120);
    std::string code(length, '\0');
    for (char& c : code) {
      // Flag bytes and back-references mostly with few literals, so that copies reach back.
      c = static_cast<char>(random() % 4 == 0 ? random() % 256 : random() % 16);
    }
    // Ranges from 0 to length + 7, so some counts exceed the code and the file ends early even
    // without the cut below.
    const auto packedSize = static_cast<int32_t>(random() % (length + 8));
    // The file's bytes: cut anywhere, or whole with the byte after the count.
    std::string inFile = code.substr(0, std::min<std::size_t>(length, packedSize + std::size_t{1}));
    // Keeps a random prefix, from nothing up to the whole, in about half the rounds.
    if (random() % 2 == 0) inFile.resize(random() % (inFile.size() + 1));
    const CopiedCode answer = checkCopiedCode(spanOf(inFile), packedSize);
    SCOPED_TRACE("round " + std::to_string(round));
    std::size_t taken = 0;
    const std::string original = decodeAll(inFile, packedSize, &taken);
    const auto packed = static_cast<std::size_t>(packedSize);
    switch (answer) {
      case CopiedCode::copies:
        // The file may end before the count and still get this answer; only the bytes it has are
        // copied, and zeros fill the rest.
        EXPECT_EQ(decodeCopied(inFile, std::min(packed, inFile.size()), packedSize), original);
        break;
      case CopiedCode::copiesWithNext:
        // Stops the test here if the extra byte is absent, because substr would silently copy
        // fewer bytes.
        ASSERT_GT(inFile.size(), packed);
        EXPECT_EQ(taken, packed + 1);
        EXPECT_EQ(decodeCopied(inFile, packed + 1, packedSize), original);
        break;
      case CopiedCode::cut:
        EXPECT_LT(inFile.size(), packed + 1);
        // Keeps cut from being answered too readily: the padded copy must really decode to
        // something else.
        EXPECT_NE(decodeCopied(inFile, inFile.size(), packedSize), original);
        break;
      default:
        ADD_FAILURE() << "no memory to tell";
    }
    // A zero after the count equals the padding, so reading it still gives copies. Only a nonzero
    // byte ties copiesWithNext to the decoder having read it.
    if (inFile.size() > packed && inFile[packed] != 0 && packed > 0) {
      EXPECT_EQ(answer == CopiedCode::copiesWithNext, taken == packed + 1);
    }
    // An answer outside the three counted ones goes to slot 0, which keeps the index in bounds
    // after the failure above.
    ++seen[static_cast<int>(answer) < 3 ? static_cast<int>(answer) : 0];
  }
  // The rounds met every answer, many times.
  for (const int n : seen) EXPECT_GT(n, 100);
}

// The entry read from its archive file: the byte after the count, and the code when needed.
TEST(CopiedCode, ReadsTheEntryFromItsArchive) {
  // Builds a one-entry archive: a header holding the count, the code, then whatever follows it in
  // the file.
  const auto archive = [](const std::string& code, int32_t packedSize, const std::string& after) {
    std::string file(ENTRY_HEADER_SIZE, '\0');
    storeEntryHeader(reinterpret_cast<uint8_t*>(file.data()), 0, packedSize);
    return file + code + after;
  };
  struct EntryCase {
    const char* what;
    std::string file;
    int32_t packedSize;
    CopiedCode expected;
  };
  const EntryCase cases[] = {
      {"padded with zeros", archive(bytes({0x00, 0x05}), 2, std::string(2034, '\0')), 2, CopiedCode::copies},
      {"a byte not zero read past the count", archive(bytes({0x00, 0x05}), 2, bytes({0x37})), 2,
       CopiedCode::copiesWithNext},
      {"cut by the end of the file", archive(bytes({0xFF, 1, 2}), 9, ""), 9, CopiedCode::cut},
      {"ending at the count", archive(EIGHT_LITERALS, 9, ""), 9, CopiedCode::copies},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.what);
    fuzz::MemoryHost host;
    host.addFile("A.ARC", c.file);
    InputFile file;
    ASSERT_TRUE(file.open(host, "A.ARC"));
    EXPECT_EQ(checkCopiedEntry(file, 0, c.packedSize, static_cast<int64_t>(c.file.size())), c.expected);
  }
}

// Code longer than the chunks the archive's code is walked in, ending every way: read from
// its file, whole or in short reads, it gets the answer its bytes in memory get.
TEST(CopiedCode, TheArchiveAndTheBytesAgreeOverLongCode) {
  std::mt19937 random(7);
  std::string code(150000, '\0');
  for (char& c : code) c = static_cast<char>(random() % 3 == 0 ? random() % 256 : random() % 16);
  int answers[3] = {};
  // Forty counts, 149960 to 149999, so the end of the code falls at many different offsets.
  for (std::size_t packed = code.size() - 40; packed < code.size(); ++packed) {
    const std::string counted = code.substr(0, packed);
    // Five endings: a nonzero byte after the count, a zero there, the file ending at the count, 5
    // bytes short, and 70000 bytes short.
    for (const std::string& inFile : {counted + "Z", counted + std::string(1, '\0'), counted, counted.substr(0, packed - 5),
                                      counted.substr(0, packed - 70000)}) {
      const auto packedSize = static_cast<int32_t>(packed);
      const CopiedCode expected = checkCopiedCode(spanOf(inFile), packedSize);
      ++answers[static_cast<int>(expected) % 3];
      std::string file(ENTRY_HEADER_SIZE, '\0');
      storeEntryHeader(reinterpret_cast<uint8_t*>(file.data()), 0, packedSize);
      file += inFile;
      for (const std::size_t readChunk : {std::size_t{0}, std::size_t{1000}}) {
        SCOPED_TRACE("packed " + std::to_string(packed) + ", " + std::to_string(inFile.size()) + " in the file");
        // A new host and file for each read size, so nothing carries over from the previous read.
        fuzz::MemoryHost host;
        host.readChunk = readChunk;
        host.addFile("A.ARC", file);
        InputFile archive;
        ASSERT_TRUE(archive.open(host, "A.ARC"));
        EXPECT_EQ(checkCopiedEntry(archive, 0, packedSize, static_cast<int64_t>(file.size())), expected);
      }
    }
  }
  for (const int n : answers) EXPECT_GT(n, 5);
}

// The bytes 00 05 37 with count 2 would give copiesWithNext if read, so readFailed can come only
// from the injected failure. Opening must still succeed for the check to be reached.
TEST(CopiedCode, TellsAFailedRead) {
  fuzz::MemoryHost host;
  std::string file(ENTRY_HEADER_SIZE, '\0');
  storeEntryHeader(reinterpret_cast<uint8_t*>(file.data()), 0, 2);
  host.addFile("A.ARC", file + bytes({0x00, 0x05, 0x37}));
  host.failingCall = fuzz::MemoryHost::Call::read;
  host.failingCallAt = 1;
  InputFile archive;
  ASSERT_TRUE(archive.open(host, "A.ARC"));
  EXPECT_EQ(checkCopiedEntry(archive, 0, 2, 15), CopiedCode::readFailed);
}

}  // namespace
}  // namespace torvex
