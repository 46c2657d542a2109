// The unpacked folder's manifest read back as written, names of any bytes included, and the
// gallery's escaping of those names.
#include <gtest/gtest.h>

#include "folder/gallery.h"
#include "folder/manifest.h"

namespace torvex::pack {
namespace {

Manifest sample() {
  Manifest m;
  m.inputName = "\x83\x5C\x83\x74\x83\x67.ARC";  // Shift_JIS, not UTF-8
  m.inputSize = 6144;
  m.inputHash = "0123456789abcdef";
  m.kind = InputKind::archive;
  ManifestEntry e;
  e.index = 0;
  e.offset = 2048;
  e.packedSize = 1240;
  e.reserved = 0xA5;
  e.decodedSize = 4116;
  e.kind = EntryKind::raw;
  e.data = "\x83\x5C_00.BIN";
  e.dataHash = "aaaaaaaaaaaaaaaa";
  e.pictures.push_back({0, "a\"b\\c<&>.png", "bbbbbbbbbbbbbbbb", 64, 48, 8, ""});
  e.pictures.push_back({1, "", "", 0, 5, 8, "no pixels: \"torvex\" stops"});
  m.entries.push_back(e);
  m.endReason = ArchiveEnd::noMagic;
  m.endOffset = 4096;
  m.trailingSize = 2048;
  m.trailingFile = TRAILING_NAME;
  m.trailingHash = "cccccccccccccccc";
  return m;
}

TEST(Manifest, ReadsBackEveryFieldAndNameByteAsWritten) {
  const Manifest written = sample();
  Manifest read;
  std::string error;
  ASSERT_TRUE(parseManifest(manifestJson(written), read, error)) << error;
  EXPECT_EQ(read.inputName, written.inputName);
  EXPECT_EQ(read.inputSize, written.inputSize);
  EXPECT_EQ(read.inputHash, written.inputHash);
  ASSERT_EQ(read.entries.size(), 1u);
  const ManifestEntry& e = read.entries[0];
  EXPECT_EQ(e.offset, 2048);
  EXPECT_EQ(e.packedSize, 1240);
  EXPECT_EQ(e.reserved, 0xA5);
  EXPECT_EQ(e.decodedSize, 4116);
  EXPECT_EQ(e.data, written.entries[0].data);
  ASSERT_EQ(e.pictures.size(), 2u);
  EXPECT_EQ(e.pictures[0].file, "a\"b\\c<&>.png");
  EXPECT_EQ(e.pictures[0].width, 64u);
  EXPECT_EQ(e.pictures[1].file, "");
  EXPECT_EQ(e.pictures[1].note, "no pixels: \"torvex\" stops");
  EXPECT_EQ(read.endReason, ArchiveEnd::noMagic);
  EXPECT_EQ(read.trailingFile, TRAILING_NAME);
  EXPECT_EQ(read.trailingHash, "cccccccccccccccc");
}

TEST(Manifest, RefusesWhatItCannotRead) {
  const std::string good = manifestJson(sample());
  std::string newer = good;
  newer.replace(newer.find("\"version\": 1"), 12, "\"version\": 2");
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {"", "it is not valid JSON"},
      {good.substr(0, good.size() / 2), "it is not valid JSON"},
      {"{\"format\": \"other\"}", "it is not a torvex-pack manifest"},
      {newer, "its version is 2; this torvex-pack reads version 1"},
  };
  for (const auto& c : cases) {
    Manifest m;
    std::string error;
    EXPECT_FALSE(parseManifest(c.text, m, error));
    EXPECT_EQ(error, c.reason);
  }
}

TEST(Gallery, EscapesNamesAndLinksToTheirBytes) {
  EXPECT_EQ(htmlEscape("a<b>&\"'"), "a&lt;b&gt;&amp;&quot;&#39;");
  EXPECT_EQ(urlOfName("A b#?%.png"), "./A%20b%23%3F%25.png");
  EXPECT_EQ(urlOfName("\x83\x5C.BIN"), "./%83%5C.BIN");
  const std::string page = galleryHtml(sample());
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
  EXPECT_NE(page.find("src=\"./a%22b%5Cc%3C%26%3E.png\" width=\"128\" height=\"96\""), std::string::npos) << page;
  EXPECT_NE(page.find("a&quot;b\\c&lt;&amp;&gt;.png"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("http"), std::string::npos);
  EXPECT_EQ(page.find("a\"b"), std::string::npos);  // never unescaped
}

}  // namespace
}  // namespace torvex::pack
