// A translator's week with the real binaries: unpack once, then edit, repack onto the
// original's name, repack again, edit more and repack, and write elsewhere. After every run
// the original is still there and was used, the entries not edited keep their coded bytes,
// torvex shows the edits and nothing else, a picture saved again unchanged leaves its entry
// copied, every entry's room adds up, and each refusal leaves every file as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <set>

#include "archive/container.h"
#include "common/sector.h"
#include "pack/image_magick.h"
#include "pack/pack_fixtures.h"
#include "picture/edited_picture.h"
#include "support/archive_builder.h"
#include "support/harness.h"
#include "support/lzss_encoder.h"

namespace torvex::test {
namespace {

using Files = std::map<std::string, std::string>;

// What the week has changed so far, against the file that was unpacked.
struct Edits {
  std::map<int, std::string> dataFiles;  // every entry's data file, by its index
  Files data;                            // data file of a data entry -> its bytes now
  std::map<std::string, int> pictures;   // picture file edited -> its entry
  std::map<std::string, int> resaved;    // picture file saved again without a change -> its entry
  std::set<int> changed;                 // the entries edited
};

ByteView viewOf(const std::string& bytes) { return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}; }

// torvex run on the archive with the options, its outputs by name (the archive left out).
Files torvexOutputs(const std::string& archive, const std::string& name, const std::string& option) {
  ScratchDir dir;
  writeFile(dir / name, archive);
  EXPECT_EQ(runTorvex({option, name}, inDirectory(dir)).exitStatus, 0);
  Files outputs = snapshotTree(dir.path());
  outputs.erase(name);
  return outputs;
}

// Pillow on a picture of the folder, which must open in palette mode: saved again as it is,
// or with a block of pixels set to another index of its palette.
void pillow(const std::string& path, bool edit) {
  static const char* const SCRIPT = R"(import sys
from PIL import Image
path, edit = sys.argv[1], sys.argv[2] == "edit"
im = Image.open(path)
assert im.mode == "P", im.mode
if edit:
    w, h = im.size
    old = im.getpixel((2, 1))
    new = next(v for v in im.getdata() if v != old)
    for y in range(1, min(h, 4)):
        for x in range(2, min(w, 8)):
            im.putpixel((x, y), new)
im.save(path)
)";
  RunOptions run;
  run.binary = "/usr/bin/python3";
  const RunResult result = runTorvex({"-c", SCRIPT, path, edit ? "edit" : "save"}, run);
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
}

// ImageMagick's convert on a picture of the folder: a rectangle in the colour of one of its
// pixels, saved as an 8-bit PNG (or with other arguments, as they say).
void imageMagick(const std::string& path, std::vector<std::string> arguments = {}) {
  RunOptions run;
  run.binary = convertProgram();
  if (arguments.empty()) {
    const RunResult colour = runTorvex({path, "-format", "%[pixel:p{1,1}]", "info:"}, run);
    ASSERT_EQ(colour.exitStatus, 0) << colour.errors;
    arguments = {"-fill", colour.output, "-draw", "rectangle 3,2 9,5"};
  }
  arguments.insert(arguments.begin(), path);
  arguments.push_back("PNG8:" + path);
  const RunResult result = runTorvex(arguments, run);
  ASSERT_EQ(result.exitStatus, 0) << result.errors;
}

// One input unpacked once, and the week's runs on it.
struct Week {
  ScratchDir dir;
  std::string name;    // the input's file name, "DEMO.ARC"
  std::string folder;  // "DEMO"
  std::string original;
  nlohmann::json manifest;
  Edits edits;
  std::map<std::string, Files> before;  // torvex's outputs of the original, by option
  std::map<std::string, std::pair<std::string, Files>> last;  // the last archive shown, by option

  Week(std::string file, std::string bytes) : name(std::move(file)), original(std::move(bytes)) {
    folder = name.substr(0, name.find('.'));
    writeFile(dir / name, original);
    const RunResult unpacked = runTorvexPack({"unpack", name}, inDirectory(dir));
    EXPECT_EQ(unpacked.exitStatus, 0) << unpacked.errors;
    manifest = nlohmann::json::parse(readFile(dir / (folder + "/torvex-pack.json")));
    // Counts are written with thousands separators, as repack writes them.
    if (manifest["entries"].size() == 2000) {
      EXPECT_NE(unpacked.output.find(": 2,000 entries, "), std::string::npos) << unpacked.output;
    }
    for (const auto& entry : manifest["entries"]) {
      edits.dataFiles[entry["index"].get<int>()] = entry["data"].get<std::string>();
    }
    for (const char* option : {"-X", "-A"}) before[option] = torvexOutputs(original, name, option);
  }

  std::string inFolder(const std::string& file) const { return dir / (folder + "/" + file); }

  RunResult repack(std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), {"repack", folder});
    return runTorvexPack(arguments, inDirectory(dir));
  }

  // torvex's outputs of the archive, run again only when the archive is another.
  const Files& shown(const std::string& archive, const std::string& option) {
    auto& [bytes, outputs] = last[option];
    if (bytes != archive || outputs.empty()) {
      bytes = archive;
      outputs = torvexOutputs(archive, name, option);
    }
    return outputs;
  }
};

// The entry's bytes from its header to the end of its sectors (or of the file).
std::string entryBytes(const std::string& archive, const nlohmann::json& entry) {
  const auto offset = entry["offset"].get<std::size_t>();
  const auto span = static_cast<std::size_t>(entrySpan(entry["packedSize"].get<int32_t>()));
  return offset >= archive.size() ? "" : archive.substr(offset, span);
}

void expectUnchangedEntriesCopied(const Week& w, const std::string& archive) {
  ASSERT_EQ(archive.size(), w.original.size());
  const std::set<int>& changed = w.edits.changed;
  int differing = 0;
  for (const auto& entry : w.manifest["entries"]) {
    if (changed.count(entry["index"].get<int>()) == 1) continue;
    if (entryBytes(archive, entry) != entryBytes(w.original, entry) && ++differing <= 5) {
      ADD_FAILURE() << "entry " << entry["index"] << " was not copied";
    }
  }
  EXPECT_EQ(differing, 0);
  const auto end = w.manifest["end"]["offset"].get<std::size_t>();
  EXPECT_TRUE(archive.substr(end) == w.original.substr(end)) << "the bytes after the last entry changed";
}

// The BMP torvex -A wrote shows the edited picture, every row twice.
void expectShowsPicture(const std::string& bmp, const std::string& edited, const std::string& name) {
  EditedPicture shown, wanted;
  std::string error;
  ASSERT_TRUE(readEditedPicture(viewOf(bmp), 1u << 24, shown, error)) << name << ": " << error;
  ASSERT_TRUE(readEditedPicture(viewOf(edited), 1u << 24, wanted, error)) << name << ": " << error;
  ASSERT_EQ(shown.width, wanted.width) << name;
  ASSERT_EQ(shown.height, 2 * wanted.height) << name;
  int wrong = 0;
  for (uint32_t y = 0; y < shown.height; ++y) {
    for (uint32_t x = 0; x < shown.width; ++x) {
      wrong += shown.colours[y * shown.width + x] != wanted.colours[y / 2 * wanted.width + x];
    }
  }
  EXPECT_EQ(wrong, 0) << name << ": pixels torvex shows otherwise than the edited picture";
}

// torvex -X and -A of the archive give the original's outputs but for the edits.
void expectTorvexShowsTheEdits(Week& w, const std::string& archive) {
  const auto bmpOf = [](const std::string& png) { return png.substr(0, png.size() - 4) + ".BMP"; };
  for (const char* option : {"-X", "-A"}) {
    SCOPED_TRACE(option);
    const Files& now = w.shown(archive, option);
    Files expected = w.before.at(option);
    for (const auto& [file, bytes] : w.edits.data) expected[file] = bytes;
    for (const auto& [file, entry] : w.edits.pictures) {
      const std::string shownAs = option == std::string("-X") ? w.edits.dataFiles.at(entry) : bmpOf(file);
      if (now.count(shownAs) == 0) continue;  // told by expectTree
      if (option == std::string("-A")) {
        expectShowsPicture(now.at(shownAs), readFile(w.inFolder(file)), shownAs);
      } else {
        EXPECT_TRUE(now.at(shownAs) != w.before.at(option).at(shownAs)) << shownAs << " does not show " << file;
      }
      expected[shownAs] = now.at(shownAs);
    }
    expectTree(now, expected);
  }
}

// Every entry's sectors hold its header, its code and its room, and the changed entries'
// rooms are those of the list of every entry.
void expectRoomAddsUp(const Week& w, const nlohmann::json& report) {
  if (!report.contains("room")) return;  // a repack that does not report the room yet
  ASSERT_EQ(report["room"].size(), w.manifest["entries"].size());
  const std::set<int>& changed = w.edits.changed;
  std::map<int, int64_t> rooms;
  for (const auto& room : report["room"]) {
    const int index = room["index"].get<int>();
    const auto sectors = room["sectors"].get<int64_t>();
    const auto span = room["spanBytes"].get<int64_t>();
    EXPECT_EQ(span, ENTRY_HEADER_SIZE + room["codedSize"].get<int64_t>() + room["room"].get<int64_t>()) << room;
    EXPECT_EQ(sectors * SECTOR_SIZE, span) << room;
    EXPECT_EQ(room["sector"].get<int64_t>() * SECTOR_SIZE, w.manifest["entries"][index]["offset"].get<int64_t>());
    EXPECT_EQ(room["state"], changed.count(index) == 1 ? "changed" : "copied") << room;
    if (changed.count(index) == 0) {
      EXPECT_EQ(room["codedSize"], w.manifest["entries"][index]["packedSize"]) << room;
    }
    rooms[index] = room["room"].get<int64_t>();
  }
  // A changed entry had the room its original code left in the same sectors.
  for (const auto& entry : report["changed"]) {
    if (!entry.contains("room")) continue;
    EXPECT_EQ(entry["room"].get<int64_t>(), rooms[entry["index"].get<int>()]) << entry;
    const auto before = entry["packedBefore"].get<int32_t>();
    EXPECT_EQ(entry["roomBefore"].get<int64_t>(), entrySpan(before) - ENTRY_HEADER_SIZE - before) << entry;
  }
}

// A repack of the week: written, the original found where it is kept and used, and the
// result as the edits so far make it.
void expectRepacked(Week& w, const RunResult& run, const std::string& out, const std::string& keptAs,
                    const nlohmann::json& backup) {
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  const nlohmann::json report = nlohmann::json::parse(run.output);
  EXPECT_EQ(report["output"], out);
  EXPECT_EQ(report["original"], keptAs);
  EXPECT_EQ(report["originalUsed"], true);
  EXPECT_EQ(report["written"], true);
  EXPECT_EQ(report["backup"], backup);
  const std::set<int>& changed = w.edits.changed;
  std::set<int> told;
  for (const auto& entry : report["changed"]) told.insert(entry["index"].get<int>());
  EXPECT_EQ(told, changed);
  for (const auto& [file, entry] : w.edits.resaved) {
    if (changed.count(entry) == 0) {
      EXPECT_EQ(told.count(entry), 0u) << file << " was saved again without a change, yet entry " << entry
                                        << " was coded again";
    }
  }
  EXPECT_EQ(report["copied"], w.manifest["entries"].size() - changed.size());
  EXPECT_EQ(report["codedAfresh"], 0);
  // A repack onto the original's name keeps it as the backup; later ones leave it there.
  const std::string original = backup.is_null() ? keptAs : backup.get<std::string>();
  EXPECT_TRUE(readFile(w.dir / original) == w.original) << "the original is not at " << original;
  const std::string archive = readFile(w.dir / out);
  expectUnchangedEntriesCopied(w, archive);
  expectTorvexShowsTheEdits(w, archive);
  expectRoomAddsUp(w, report);
}

// The run exits 1 with a line naming what it refuses, and leaves every file as it was.
void expectRefused(Week& w, const std::vector<std::string>& arguments, const std::string& named) {
  const Files files = snapshotTree(w.dir.path());
  const RunResult run = w.repack(arguments);
  EXPECT_EQ(run.exitStatus, 1) << run.output;
  EXPECT_EQ(run.output, "");
  EXPECT_TRUE(run.errors.starts_with("torvex-pack: ")) << run.errors;
  EXPECT_NE(run.errors.find(named), std::string::npos) << run.errors;
  expectTree(snapshotTree(w.dir.path()), files);
}

// What one day's edits are, by the folder's files.
struct Day {
  std::string magickEdit;                  // a picture drawn on with ImageMagick
  std::vector<std::string> pillowResaved;  // pictures Pillow saves again without a change
  std::string pillowEdit;                  // a picture Pillow sets pixels of
  std::string dataFile;                    // a data entry's file, given new bytes
};

// The entry whose picture or data file the file of the folder is.
int entryOf(const Week& w, const std::string& file) {
  for (const auto& entry : w.manifest["entries"]) {
    if (entry["data"] == file) return entry["index"].get<int>();
    for (const auto& picture : entry["pictures"]) {
      if (picture["file"] == file) return entry["index"].get<int>();
    }
  }
  ADD_FAILURE() << file << " is no file of the manifest";
  return -1;
}

void editDay(Week& w, const Day& day, const std::string& text) {
  if (!day.magickEdit.empty()) {
    const std::string before = readFile(w.inFolder(day.magickEdit));
    imageMagick(w.inFolder(day.magickEdit));
    ASSERT_TRUE(readFile(w.inFolder(day.magickEdit)) != before) << day.magickEdit << " was not edited";
    w.edits.pictures[day.magickEdit] = entryOf(w, day.magickEdit);
  }
  for (const std::string& file : day.pillowResaved) {
    const std::string before = readFile(w.inFolder(file));
    pillow(w.inFolder(file), false);
    // Pillow codes the file otherwise than unpack did: the same picture in other bytes.
    ASSERT_TRUE(readFile(w.inFolder(file)) != before) << file << ": Pillow wrote the bytes unpack did";
    w.edits.resaved[file] = entryOf(w, file);
  }
  if (!day.pillowEdit.empty()) {
    pillow(w.inFolder(day.pillowEdit), true);
    w.edits.pictures[day.pillowEdit] = entryOf(w, day.pillowEdit);
  }
  if (!day.dataFile.empty()) {
    writeFile(w.inFolder(day.dataFile), text);
    w.edits.data[day.dataFile] = text;
  }
  for (const auto& [file, entry] : w.edits.pictures) w.edits.changed.insert(entry);
  for (const auto& [file, bytes] : w.edits.data) w.edits.changed.insert(entryOf(w, file));
}

// The manifest with the entry a sector further on. The last entry takes the end of the
// entries and the bytes after them along, so that its offset is all that gives it away.
std::string movedOneSector(const std::string& manifest, int entry) {
  nlohmann::json edited = nlohmann::json::parse(manifest);
  edited["entries"][entry]["offset"] = edited["entries"][entry]["offset"].get<int64_t>() + SECTOR_SIZE;
  if (static_cast<std::size_t>(entry) + 1 == edited["entries"].size()) {
    edited["end"]["offset"] = edited["end"]["offset"].get<int64_t>() + SECTOR_SIZE;
    edited["trailing"]["size"] = edited["trailing"]["size"].get<int64_t>() - SECTOR_SIZE;
  }
  return edited.dump(2) + "\n";
}

// Refusals between two days, each put back afterwards: a picture saved at another size, an
// --original that differs from the file unpacked in a byte of one entry, the manifest with
// one entry moved by hand.
void expectRefusals(Week& w, const std::string& picture, int flippedEntry, int movedEntry) {
  {
    SCOPED_TRACE("a picture of another size");
    const std::string path = w.inFolder(picture);
    const std::string kept = readFile(path);
    imageMagick(path, {"-background", "black", "-extent", "200x3"});
    expectRefused(w, {}, picture);
    writeFile(path, kept);
  }
  {
    SCOPED_TRACE("a wrong --original");
    std::string other = w.original;
    other[w.manifest["entries"][flippedEntry]["offset"].get<std::size_t>() + 40] ^= 0x01;
    writeFile(w.dir / "OTHER.ARC", other);
    expectRefused(w, {"--original", "OTHER.ARC"}, "OTHER.ARC");
    std::remove((w.dir / "OTHER.ARC").c_str());
  }
  {
    SCOPED_TRACE("a hand-edited offset");
    const std::string path = w.inFolder("torvex-pack.json");
    const std::string kept = readFile(path);
    writeFile(path, movedOneSector(kept, movedEntry));
    expectRefused(w, {}, "torvex-pack.json: entry ");
    writeFile(path, kept);
  }
}

// The week on one input: day 1 edits a picture with ImageMagick and a data file and repacks
// onto the original's name; day 2 repacks with nothing new; day 3 saves pictures again
// with Pillow unchanged, edits a picture with Pillow and another data file, and repacks;
// then the folder is repacked elsewhere.
void walkTheWeek(Week& w, const Day& day1, const Day& day3, int flippedEntry, int movedEntry) {
  if (convertProgram().empty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  const std::string backup = w.folder + ".BAK";
  {
    SCOPED_TRACE("day 1");
    editDay(w, day1, "day 1: the first lines, translated\n");
    expectRepacked(w, w.repack({"--json"}), w.name, w.name, backup);
  }
  const std::string first = readFile(w.dir / w.name);
  expectRefusals(w, day1.magickEdit, flippedEntry, movedEntry);
  {
    SCOPED_TRACE("day 2");
    expectRepacked(w, w.repack({"--json"}), w.name, backup, nullptr);
    EXPECT_TRUE(readFile(w.dir / w.name) == first) << "a repack with nothing new wrote other bytes";
  }
  {
    SCOPED_TRACE("day 3");
    editDay(w, day3, "day 3: more lines, and a longer one to see the room it takes\n");
    expectRepacked(w, w.repack({"--json"}), w.name, backup, nullptr);
  }
  {
    SCOPED_TRACE("elsewhere");
    const std::string third = readFile(w.dir / w.name);
    expectRepacked(w, w.repack({"-o", "ELSEWHERE.ARC", "--json"}), "ELSEWHERE.ARC", backup, nullptr);
    EXPECT_TRUE(readFile(w.dir / "ELSEWHERE.ARC") == third);
    EXPECT_TRUE(readFile(w.dir / w.name) == third) << w.name << " changed on a repack elsewhere";
  }
}

TEST(TranslatorWeek, Demo) {
  Week w("DEMO.ARC", readFile(TORVEX_SOURCE_DIR "/examples/DEMO.ARC"));
  walkTheWeek(w, {.magickEdit = "DEMO_01.png", .dataFile = "DEMO_02.BIN"},
              {.pillowResaved = {"DEMO_00.png"}, .pillowEdit = "DEMO_01_01.png", .dataFile = "DEMO_02.BIN"}, 1, 1);
}

// About 2,000 entries of every kind, odd reserved bytes, some of several sectors, and more
// than a sector of bytes after the last entry (room for it to be moved by hand).
std::string largeArchive() {
  std::vector<FixtureEntry> entries;
  for (int k = 0; k < 2000; ++k) {
    const auto seed = static_cast<uint32_t>(k);
    const auto bmpSeed = static_cast<uint8_t>(k);
    const int16_t w = static_cast<int16_t>(8 + k % 29);
    const int16_t h = static_cast<int16_t>(4 + k % 13);
    std::string decoded;
    switch (k % 8) {
      case 0: decoded = rawImageFile({rawPicture(w, h, k)}); break;
      case 1: decoded = rawImageFile({rawPicture(w, h, k), rawPicture(h, w, k + 1)}); break;
      case 2: decoded = buildBmpSequence({buildBmpMember({.width = w, .height = h, .seed = bmpSeed})}); break;
      case 3:
        decoded = buildBmpSequence({buildBmpMember({.width = w, .height = h, .seed = bmpSeed}),
                                    buildBmpMember({.width = h, .height = w, .bitCount = 4, .blockSize = 64,
                                                    .seed = static_cast<uint8_t>(bmpSeed + 1)})});
        break;
      case 4: decoded = textBytes(100 + k % 900); break;
      case 5: decoded = mixedBytes(k % 100 == 5 ? 9000 : 300 + k % 2000, seed); break;
      case 6: decoded = k % 3 == 0 ? "" : std::string(k % 500, static_cast<char>(k)); break;
      default: decoded = randomBytes(k % 200 == 7 ? 6000 : 50 + k % 700, seed); break;
    }
    FixtureEntry entry = codedEntry(lzssEncode(decoded));
    entry.reserved = static_cast<uint8_t>(k * 37);
    entries.push_back(std::move(entry));
  }
  return buildArchive(entries, {.fill = '\x5A'}) + textBytes(3000) + "\x01\x02";
}

TEST(TranslatorWeek, TwoThousandEntries) {
  Week w("GAME.ARC", largeArchive());
  const auto pictureOf = [&](int entry, int picture) {
    return w.manifest["entries"][entry]["pictures"][picture]["file"].get<std::string>();
  };
  const auto dataOf = [&](int entry) { return w.manifest["entries"][entry]["data"].get<std::string>(); };
  walkTheWeek(w, {.magickEdit = pictureOf(800, 0), .dataFile = dataOf(1204)},
              {.pillowResaved = {pictureOf(11, 0), pictureOf(11, 1), pictureOf(1600, 0)},
               .pillowEdit = pictureOf(1803, 1),
               .dataFile = dataOf(1997)},
              1500, 1999);
}

}  // namespace
}  // namespace torvex::test
