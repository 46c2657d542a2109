// The gallery page as text: how big each picture is shown, its palette strip, the previews
// of data entries, and that it shows nothing a repack makes untrue.
#include "folder/gallery.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "picture/edited_picture.h"

namespace torvex::pack {
namespace {

// The offset and the packed size are long, unusual numbers, so that a search of the page for them
// cannot hit something else by chance.
ManifestEntry entryOf(int index, EntryKind kind, const std::string& data) {
  ManifestEntry e;
  e.index = index;
  // Index 7 gives 2048 * 8 + 123456789 = 123473173, which would show as "123,473,173".
  e.offset = 2048 * (index + 1) + 123456789;
  e.packedSize = 987654;
  e.decodedSize = 4116;
  e.kind = kind;
  e.data = data;
  return e;
}

// An archive manifest around the given entries. Its input size would show as "55,555,555", one of
// the texts the page must not hold.
Manifest archiveOf(std::vector<ManifestEntry> entries) {
  Manifest m;
  m.inputName = "GAME.ARC";
  m.inputSize = 55555555;
  m.kind = InputKind::archive;
  m.entries = std::move(entries);
  return m;
}

// Each character adds six bits, and a byte is taken from the top as soon as eight are waiting. For
// "/w" the values 63 and 48 make 0xFF0 with 12 bits waiting, so 0xFF goes out and 4 bits stay.
// Older bits above those are cut off by the cast. The text must hold base64 digits and closing '='
// alone, because a failed find would set all the bits; the caller's regular expression sees to
// that.
std::vector<uint8_t> unbase64(const std::string& text) {
  static const std::string DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | static_cast<uint32_t>(DIGITS.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<uint8_t>(bits >> count));
    }
  }
  return out;
}

// The search moves on by one character after a match, so overlapping matches count too: "aaa"
// holds "aa" twice.
std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Small pictures grow by a whole factor up to 4, large ones shrink by the smallest whole divisor
// that fits, and the division drops its remainder. 1000x10 needs a divisor of 4, as 1000 / 3 = 333
// is still too wide, and becomes 250x2. For 2x1000 the divisor is 5, and the width 2 / 5 = 0 is
// raised to 1.
TEST(Gallery, ShowsEachPictureAtAWholeMultipleOrFractionThatFitsItsBox) {
  struct Case {
    uint32_t width, height, shownWidth, shownHeight;
  } cases[] = {
      {64, 48, 256, 192},   // four times
      {16, 16, 64, 64},     // no more than four times
      {100, 75, 300, 225},  // three times: four would leave the box
      {320, 240, 320, 240},
      {321, 240, 160, 120},  // a column too wide for the box: half
      {640, 480, 320, 240},
      {1000, 10, 250, 2},
      {2, 1000, 1, 200},
      {0, 5, 4, 20},  // never 0
  };
  for (const Case& c : cases) {
    const ShownSize shown = shownSize(c.width, c.height);
    EXPECT_EQ(shown.width, c.shownWidth) << c.width << "x" << c.height;
    EXPECT_EQ(shown.height, c.shownHeight) << c.width << "x" << c.height;
  }
}

TEST(Gallery, ShowsWhatARepackLeavesTrueAndNoPlaceInTheInput) {
  const std::string page = galleryHtml(archiveOf({entryOf(7, EntryKind::data, "GAME_07.BIN")}));
  EXPECT_NE(page.find("4,116 bytes"), std::string::npos) << page;
  // The leading "./" keeps the link relative, even for a name with a colon in it.
  EXPECT_NE(page.find("href=\"./GAME_07.BIN\""), std::string::npos);
  // The numbers are sought with thousands commas, the form in which the page writes "4,116 bytes".
  for (const char* stale : {"123,", "987,654", "55,555,555", "sector", "offset", " packed"}) {
    EXPECT_EQ(page.find(stale), std::string::npos) << stale;
  }
}

// Palettes are looked up by the picture's PNG name. A and B have equal colours and share the class
// p0, C gets p1, so two images are coded for three strips.
TEST(Gallery, CodesEachPaletteOnceAsAStripOfItsColours) {
  ManifestEntry e = entryOf(0, EntryKind::bmp, "GAME_00.BIN");
  e.pictures.push_back({0, "A.png", "", 16, 16, 8, ""});
  e.pictures.push_back({1, "B.png", "", 640, 480, 8, ""});
  e.pictures.push_back({2, "C.png", "", 8, 8, 4, ""});
  e.pictures.push_back({3, "D.png", "", 8, 8, 24, ""});  // RGB: no palette
  GalleryExtras extras;
  std::vector<uint32_t> shared(256);
  for (uint32_t i = 0; i < 256; ++i) shared[i] = i * 0x010203u;
  extras.palettes["A.png"] = shared;
  extras.palettes["B.png"] = shared;
  extras.palettes["C.png"] = {0xFF0000, 0x00FF00, 0x0000FF};
  const std::string page = galleryHtml(archiveOf({e}), extras);
  EXPECT_EQ(countOf(page, "{background-image:url(data:image/png;base64,"), 2u);
  // At least a pixel a colour under the small picture; as wide as the large one shown.
  EXPECT_NE(page.find("<span class=\"pal p0\" style=\"width:256px\""), std::string::npos) << page;
  // B is 640 wide and shown at half size, which makes its strip 320. C is 8 wide and shown four
  // times as large, so 32 is already more than its three colours need.
  EXPECT_NE(page.find("<span class=\"pal p0\" style=\"width:320px\""), std::string::npos);
  EXPECT_NE(page.find("<span class=\"pal p1\" style=\"width:32px\""), std::string::npos);
  EXPECT_EQ(countOf(page, "class=\"pal "), 3u);

  // The matches hold iterators into page, so page must outlive them; searching a temporary string
  // would leave them dangling.
  const std::smatch found = [&] {
    std::smatch m;
    std::regex_search(page, m, std::regex(R"(\.p1\{background-image:url\(data:image/png;base64,([A-Za-z0-9+/=]+)\)\})"));
    return m;
  }();
  // The whole match and its one group make 2; with no match the size is 0 and found[1] would hold
  // nothing to decode.
  ASSERT_EQ(found.size(), 2u);
  const std::vector<uint8_t> png = unbase64(found[1].str());
  EditedPicture strip;
  std::string error;
  ASSERT_TRUE(readPngPicture({png.data(), png.size()}, 1000, strip, error)) << error;
  // The strip is one row with a pixel for each colour, in palette order; the page stretches it to
  // the width given in the style.
  ASSERT_EQ(strip.width, 3u);
  ASSERT_EQ(strip.height, 1u);
  EXPECT_EQ(strip.colours[0], 0xFF0000u);
  EXPECT_EQ(strip.colours[1], 0x00FF00u);
  EXPECT_EQ(strip.colours[2], 0x0000FFu);
}

// Previews are keyed by the entry's index. Entry 3 has none and must get no pre element at all.
TEST(Gallery, PreviewsDataEntriesEscaped) {
  GalleryExtras extras;
  extras.previews[1] = {.text = true, .shown = "<b>&\"\n", .more = true};
  extras.previews[2] = {.text = false, .shown = "00 01  ..\n", .more = false};
  const std::string page = galleryHtml(
      archiveOf({entryOf(1, EntryKind::data, "G_01.BIN"), entryOf(2, EntryKind::data, "G_02.BIN"),
                 entryOf(3, EntryKind::data, "G_03.BIN")}),
      extras);
  // The closing newline of the preview is dropped, and since more is set an ellipsis (E2 80 A6 in
  // UTF-8) takes its place.
  EXPECT_NE(page.find(">&lt;b&gt;&amp;&quot;\xE2\x80\xA6</pre>"), std::string::npos) << page;
  EXPECT_NE(page.find("<pre class=\"hex\">00 01  ..</pre>"), std::string::npos);
  EXPECT_EQ(countOf(page, "<pre"), 2u);  // none without a preview
}

TEST(Gallery, OffersAFilterThatHidesNothingWithoutItsScript) {
  std::vector<ManifestEntry> entries;
  for (int k = 0; k < 250; ++k) {
    // Even indexes are raw and odd ones data, 125 of each.
    entries.push_back(entryOf(k, k % 2 ? EntryKind::data : EntryKind::raw, "G_" + std::to_string(k) + ".BIN"));
  }
  const std::string page = galleryHtml(archiveOf(entries));
  EXPECT_NE(page.find("250 entries: 125 raw, 0 bmp, 125 data"), std::string::npos);
  EXPECT_EQ(countOf(page, " hidden"), 1u);  // the filter, which its script shows
  EXPECT_NE(page.find("<p id=\"find\" hidden>"), std::string::npos);
  EXPECT_EQ(countOf(page, "<section class=\"card\""), 250u);
  EXPECT_EQ(countOf(page, "data-kind=\"raw\""), 125u);
  // Jump links stand at each hundredth entry after the first. Indexes end at 249, so e200 is the
  // last and the paragraph closes right behind it.
  EXPECT_NE(page.find("<a href=\"#e100\">100</a> <a href=\"#e200\">200</a></p>"), std::string::npos);
  EXPECT_EQ(countOf(page, "<script>"), 1u);
  // The page must refer to nothing on the network, and the next check rules out sources given as
  // absolute paths.
  EXPECT_EQ(page.find("http"), std::string::npos);
  EXPECT_EQ(page.find("src=\"/"), std::string::npos);

  // A picture file is one card: nothing to filter.
  Manifest file = archiveOf({entryOf(0, EntryKind::raw, "PIC.RAW.data")});
  // archiveOf sets the kind to archive, so it has to be changed before the page is made.
  file.kind = InputKind::rawImage;
  const std::string one = galleryHtml(file);
  EXPECT_EQ(one.find("<script"), std::string::npos);
  EXPECT_EQ(one.find("id=\"find\""), std::string::npos);
}

}  // namespace
}  // namespace torvex::pack
