// torvex-pack list and unpack on disc images built here: an .iso, raw Mode 1 and Mode 2
// Form 1 images with their sheets and alone, the files of the volume extracted byte for byte
// and each file torvex reads unpacked exactly as unpack unpacks it on its own; and a volume
// genisoimage makes, extracted as pycdlib extracts it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdlib>
#include <sstream>

#include "disc/iso_volume.h"
#include "disc/raw_sector.h"
#include "folder/file_hash.h"
#include "pack/pack_fixtures.h"
#include "support/archive_builder.h"
#include "support/bmp_builder.h"
#include "support/harness.h"
#include "support/iso_builder.h"
#include "support/raw_image_builder.h"

namespace torvex::test {
namespace {

using Json = nlohmann::json;

// One file of the test volume with what torvex should report of it. `path` carries no version
// suffix, so the tests add ";1" where they compare it with a name in the volume.
struct DiscFile {
  std::string path;  // in the folder
  std::string bytes;
  std::string kind;
  // Compared only when `kind` is "archive"; the other files leave it at 0.
  int entries = 0;
};

// README.TXT must stay first, since volumeOf takes element 0 for the root, and the rest must stay
// under DATA/. The tests call this again to get the expected bytes, so each call has to build the
// same contents; the random ones come from a fixed seed.
std::vector<DiscFile> discFiles() {
  return {{"README.TXT", "hello disc\n", "other", 0},
          {"DATA/GAME.ARC", archiveOf({"abc", std::string(3000, 'x'), randomBytes(5000, 3)}), "archive", 3},
          {"DATA/PICS.BMP", buildBmpSequence({buildBmpMember({}), buildBmpMember({.seed = 3})}), "bmp", 0},
          {"DATA/FACE.RAW", rawImageFile({rawPicture(8, 4, 1)}), "raw", 0}};
}

// Builds the volume from discFiles(), with `systemUse` handed to each file's directory record. The
// path loses its five characters of "DATA/" and gains a version, so "DATA/GAME.ARC" becomes
// "GAME.ARC;1" inside the DATA directory. A file added under another directory would not reach the
// volume.
std::string volumeOf(const std::string& systemUse) {
  std::vector<IsoNode> data;
  for (const DiscFile& file : discFiles()) {
    if (file.path.starts_with("DATA/")) data.push_back(isoFile(file.path.substr(5) + ";1", file.bytes, systemUse));
  }
  return buildIsoImage(isoDirectory("", {isoFile("README.TXT;1", discFiles()[0].bytes, systemUse),
                                         isoDirectory("DATA", std::move(data))}));
}

struct ImageCase {
  const char* name;
  const char* input;  // what the commands are given
  // Used twice: writeImage puts it in the sheet, and the tests expect it back as the track's mode.
  const char* mode;   // the data track's
  const char* form;   // of every file
};

class DiscCommand : public ::testing::TestWithParam<ImageCase> {
 protected:
  // The image of the case in dir, as the files the commands read.
  void writeImage(const ScratchDir& dir) {
    const ImageCase& c = GetParam();
    // The mode alone decides the sector form. "MODE2/2352" gives Form 1 sectors and an XA record
    // on each file; the other modes give neither, which is why the unpack test expects "xa" in the
    // manifest just for the Form 1 cases.
    const bool form1 = std::string(c.mode) == "MODE2/2352";
    const std::string iso = volumeOf(form1 ? xaRecord(XA_FORM1, 1) : "");
    if (std::string(c.input) == "GAME.iso") {
      writeFile(dir / "GAME.iso", iso);
      return;
    }
    // The sheet is written beside GAME.bin even in the case that hands the commands GAME.bin
    // itself.
    writeFile(dir / "GAME.bin", rawSectorImage(iso, form1));
    writeFile(dir / "GAME.cue", std::string("FILE \"GAME.bin\" BINARY\r\n  TRACK 01 ") + c.mode +
                                    "\r\n    INDEX 01 00:00:00\r\n");
  }
};

TEST_P(DiscCommand, ListsTracksFilesFormsAndWhatTorvexReads) {
  ScratchDir dir;
  writeImage(dir);
  const RunResult run = runTorvexPack({"list", "--json", GetParam().input}, inDirectory(dir));
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  const Json listing = Json::parse(run.output);
  ASSERT_EQ(listing["tracks"].size(), 1u);
  EXPECT_EQ(listing["tracks"][0]["mode"], GetParam().mode);
  const std::vector<DiscFile> expected = discFiles();
  ASSERT_EQ(listing["files"].size(), expected.size());
  // Files are matched by path, so the listing may name them in an order other than discFiles()'s.
  for (const Json& file : listing["files"]) {
    const std::string path = file["path"];
    const auto match = std::find_if(expected.begin(), expected.end(),
                                    [&](const DiscFile& f) { return f.path + ";1" == path; });
    ASSERT_NE(match, expected.end()) << path;
    EXPECT_EQ(file["size"], match->bytes.size()) << path;
    EXPECT_EQ(file["kind"], match->kind) << path;
    EXPECT_EQ(file["form"], GetParam().form) << path;
    if (match->kind == "archive") {
      EXPECT_EQ(file["entries"], match->entries);
    }
  }
  const RunResult text = runTorvexPack({"list", GetParam().input}, inDirectory(dir));
  EXPECT_EQ(text.exitStatus, 0);
  // The text listing is checked through its archive line, which for a Mode 1 image reads "  Mode 1
  // archive of 3 entries  DATA/GAME.ARC;1". The 3 is the entry count in discFiles().
  EXPECT_NE(text.output.find(std::string("  ") + GetParam().form + "  archive of 3 entries  DATA/GAME.ARC;1\n"),
            std::string::npos)
      << text.output;
}

TEST_P(DiscCommand, UnpacksEveryFileAndEachFileTorvexReadsAsUnpackDoes) {
  ScratchDir dir;
  writeImage(dir);
  const RunResult run = runTorvexPack({"unpack", GetParam().input, "-o", "out"}, inDirectory(dir));
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  const std::map<std::string, std::string> tree = snapshotTree(dir / "out");
  const Json manifest = Json::parse(tree.at("torvex-disc.json"));
  EXPECT_TRUE(tree.contains("index.html"));
  ASSERT_EQ(manifest["images"].size(), 1u);
  // The manifest's image name is resolved against the directory the command ran in, and the size
  // and hash are recomputed from the file found there.
  const std::string image = readFile(dir / manifest["images"][0]["name"].get<std::string>());
  EXPECT_EQ(manifest["images"][0]["hash"], pack::hashBytes({reinterpret_cast<const uint8_t*>(image.data()), image.size()}));
  EXPECT_EQ(manifest["images"][0]["size"], image.size());
  for (const DiscFile& file : discFiles()) {
    // Extracted files drop the version: "DATA/GAME.ARC;1" in the volume is "DATA/GAME.ARC" in the
    // folder.
    ASSERT_TRUE(tree.contains(file.path)) << file.path;
    EXPECT_EQ(tree.at(file.path), file.bytes) << file.path;
    if (file.kind == "other") continue;
    // The file unpacked on its own, as the reference.
    ScratchDir alone;
    const std::string name = file.path.substr(file.path.rfind('/') + 1);
    writeFile(alone / name, file.bytes);
    ASSERT_EQ(runTorvexPack({"unpack", name, "-o", "ref"}, inDirectory(alone)).exitStatus, 0);
    std::map<std::string, std::string> nested;
    // Picks out what the run unpacked from this file and makes the paths relative:
    // "DATA/GAME.ARC.unpacked/torvex-pack.json" becomes "torvex-pack.json", the key it has in the
    // reference tree. The whole trees are then compared, so an extra or absent nested file fails
    // too.
    const std::string prefix = file.path + ".unpacked/";
    for (const auto& [path, bytes] : tree) {
      if (path.starts_with(prefix)) nested[path.substr(prefix.size())] = bytes;
    }
    expectTree(nested, snapshotTree(alone / "ref"));
  }
  for (const Json& file : manifest["files"]) {
    if (file["directory"]) continue;
    // "file" is the path inside the output folder. at() throws when the manifest names a file that
    // was not written, which fails the test.
    const std::string written = tree.at(file["file"].get<std::string>());
    EXPECT_EQ(file["hash"], pack::hashBytes({reinterpret_cast<const uint8_t*>(written.data()), written.size()}));
    EXPECT_EQ(file.contains("xa"), std::string(GetParam().form) == "Form 1");
  }
}

// Every file's path and size in a folder written, as --json and --dry-run name them.
std::map<std::string, int64_t> sizesOf(const std::map<std::string, std::string>& tree, const std::string& folder) {
  std::map<std::string, int64_t> sizes;
  // With folder "out", README.TXT's 11 bytes become the pair "out/README.TXT" and 11.
  for (const auto& [path, bytes] : tree) sizes[folder + "/" + path] = static_cast<int64_t>(bytes.size());
  return sizes;
}

// --json's document matches the folder the run wrote, nested unpacks' documents in place;
// a dry run writes nothing and names every file of that folder with its size, and its
// --json document is the run's but for "written".
TEST_P(DiscCommand, TellsWhatItWritesAndWhatADryRunWouldWrite) {
  ScratchDir dir;
  writeImage(dir);
  // Both dry runs go before the real one and are checked by a single comparison with this
  // snapshot; after the real run, out/ would exist and the comparison could not hold.
  const std::map<std::string, std::string> before = snapshotTree(dir.path());
  const RunResult dry = runTorvexPack({"unpack", GetParam().input, "-o", "out", "--dry-run"}, inDirectory(dir));
  const RunResult dryJson = runTorvexPack({"unpack", GetParam().input, "-o", "out", "--dry-run", "--json"}, inDirectory(dir));
  ASSERT_EQ(dry.exitStatus, 0) << dry.errors;
  ASSERT_EQ(dryJson.exitStatus, 0) << dryJson.errors;
  expectTree(snapshotTree(dir.path()), before);
  const RunResult run = runTorvexPack({"unpack", GetParam().input, "-o", "out", "--json"}, inDirectory(dir));
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  // The sizes on disk are the reference for the rest of the test: the run's document, the dry
  // run's document and the dry run's text are all held against them.
  const std::map<std::string, int64_t> written = sizesOf(snapshotTree(dir / "out"), "out");

  const Json document = Json::parse(run.output);
  EXPECT_EQ(document["written"], true);
  EXPECT_EQ(document["folder"], "out");
  EXPECT_EQ(document["tracks"][0]["mode"], GetParam().mode);
  // Counts the whole folder, so the manifest, index.html and the nested unpacks' files are
  // included, while "files" below lists just the four files of the volume.
  EXPECT_EQ(document["filesWritten"], written.size());
  int64_t bytes = 0;
  for (const auto& [path, size] : written) bytes += size;
  EXPECT_EQ(document["bytes"], bytes);
  const std::vector<DiscFile> expected = discFiles();
  ASSERT_EQ(document["files"].size(), expected.size());
  for (const Json& file : document["files"]) {
    const std::string name = file["file"];
    EXPECT_EQ(file["size"], written.at("out/" + name)) << name;
    EXPECT_EQ(file["form"], GetParam().form) << name;
    const bool nested = !file["unpacked"].is_null();
    EXPECT_EQ(nested, file["kind"] != "other") << name;
    if (!nested) continue;
    // Folders in the nested document are given from the directory of the run, as in
    // "out/DATA/GAME.ARC.unpacked", but an entry's "data" is relative to that folder, so the
    // prefix is put back before the lookup.
    const Json& unpack = file["unpacked"]["unpack"];
    EXPECT_EQ(file["unpacked"]["folder"], "out/" + name + ".unpacked");
    EXPECT_EQ(unpack["folder"], file["unpacked"]["folder"]);
    for (const Json& entry : unpack["entries"]) {
      const std::string data = "out/" + name + ".unpacked/" + entry["data"].get<std::string>();
      EXPECT_EQ(entry["dataSize"], written.at(data)) << data;
    }
  }

  Json dryDocument = Json::parse(dryJson.output);
  EXPECT_EQ(dryDocument["written"], false);
  // Each nested unpack has a "written" flag of its own. Once these and the outer flag are set to
  // true, the two documents must be equal in full, sizes and folders included.
  dryDocument["written"] = true;
  for (Json& file : dryDocument["files"]) {
    if (!file["unpacked"].is_null()) file["unpacked"]["unpack"]["written"] = true;
  }
  EXPECT_EQ(dryDocument, document);

  std::map<std::string, int64_t> wouldWrite;
  std::istringstream lines(dry.output);
  // Reading stops at the first line of another kind, so the "would write" lines have to open the
  // output, ahead of the summary.
  for (std::string line; std::getline(lines, line) && line.starts_with("would write ");) {
    // In "would write out/README.TXT (11 bytes)" the path starts at 12 and `open` is 26, so the
    // path is the 14 characters between them and the size is the "11" left after dropping " (" and
    // " bytes)". Searching from the end keeps a path that itself contains " (" whole, and commas
    // go because stoll would stop at one.
    const std::size_t open = line.rfind(" (");
    std::string size = line.substr(open + 2, line.size() - open - 2 - std::string(" bytes)").size());
    std::erase(size, ',');
    wouldWrite[line.substr(12, open - 12)] = std::stoll(size);
  }
  EXPECT_EQ(wouldWrite, written);
  // The counts follow discFiles(): four files, of which README.TXT is the one with no folder of
  // its own. Changing that list means changing this text.
  EXPECT_NE(dry.output.find(std::string("\n") + GetParam().input + ": 4 files, 3 of them would be unpacked in their own folders, into out/; nothing "
                           "was written\n  DATA/GAME.ARC;1: would be unpacked into out/DATA/GAME.ARC.unpacked/\n"),
            std::string::npos)
      << dry.output;
}

// One volume's contents in four wrappings, so the expectations differ only in mode and form. The
// names become part of the test names, where googletest wants them unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Images, DiscCommand,
                         ::testing::Values(ImageCase{"Iso", "GAME.iso", "MODE1/2048", "Mode 1"},
                                           ImageCase{"Mode1Sheet", "GAME.cue", "MODE1/2352", "Mode 1"},
                                           ImageCase{"Form1Sheet", "GAME.cue", "MODE2/2352", "Form 1"},
                                           ImageCase{"Form1Alone", "GAME.bin", "MODE2/2352", "Form 1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A run that fails leaves the folder it was to make, and its work folder, unmade.
TEST(DiscUnpack, FailingLeavesNothingBehind) {
  ScratchDir dir;
  writeFile(dir / "GAME.cue", "FILE \"MISSING.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
  makeDirectories(dir / "full");
  writeFile(dir / "full/keep", "x");
  // Taken before both failing runs, so the one comparison at the end covers them together.
  // GAME.iso is written later and is therefore erased from the second snapshot.
  const std::map<std::string, std::string> before = snapshotTree(dir.path());
  const RunResult missing = runTorvexPack({"unpack", "GAME.cue", "-o", "out"}, inDirectory(dir));
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_EQ(missing.errors, "torvex-pack: cannot open MISSING.bin, which GAME.cue names\n");
  writeFile(dir / "GAME.iso", volumeOf(""));
  // The image is good this time; the run fails because the output folder already holds a file, and
  // that file must survive unchanged.
  const RunResult full = runTorvexPack({"unpack", "GAME.iso", "-o", "full"}, inDirectory(dir));
  EXPECT_EQ(full.exitStatus, 1);
  std::map<std::string, std::string> after = snapshotTree(dir.path());
  after.erase("GAME.iso");
  expectTree(after, before);
}

// A damaged image under --json: the failure's document alone on standard output, its
// reason standard error's line, and no folder left behind.
TEST(DiscUnpack, DamagedImageGivesTheFailureDocument) {
  const std::string iso = volumeOf("");
  std::string noVolume = iso;
  // An ISO 9660 volume descriptor starts with a type byte followed by a five-byte identifier.
  // Overwriting five bytes with five keeps every later sector in its place.
  noVolume.replace(FIRST_VOLUME_DESCRIPTOR * USER_DATA_SIZE + 1, 5, "XXXXX");
  // An empty `reason` leaves the wording unchecked; the document and standard error must still
  // agree on it. The cut image lacks its last sector: out of 40 sectors, numbered from 0, the
  // message would name sector 39. FACE.RAW is the file named because its data ends the volume.
  const struct {
    const char* name;
    std::string image;
    std::string reason;
  } cases[] = {
      {"no volume descriptor", noVolume, ""},
      {"cut short", iso.substr(0, iso.size() - USER_DATA_SIZE),
       "cannot read sector " + std::to_string(iso.size() / USER_DATA_SIZE - 1) +
           " of GAME.cue, which holds DATA/FACE.RAW;1: the image ends before it or cannot be read there; nothing "
           "was unpacked"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    // The volume is cut before it is wrapped, so the .bin still consists of whole raw sectors,
    // just one fewer.
    writeFile(dir / "GAME.bin", rawSectorImage(c.image, false));
    writeFile(dir / "GAME.cue", "FILE \"GAME.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    const std::map<std::string, std::string> before = snapshotTree(dir.path());
    const RunResult run = runTorvexPack({"unpack", "GAME.cue", "-o", "out", "--json"}, inDirectory(dir));
    EXPECT_EQ(run.exitStatus, 1) << c.name;
    // parse() throws on text before or after the document, so this also checks that standard
    // output holds nothing else.
    const Json document = Json::parse(run.output);
    EXPECT_EQ(document["error"]["fault"], "cannotReadImage") << c.name;
    EXPECT_EQ(document["error"]["file"], "GAME.cue") << c.name;
    EXPECT_EQ("torvex-pack: " + document["error"]["reason"].get<std::string>() + "\n", run.errors) << c.name;
    if (!c.reason.empty()) {
      EXPECT_EQ(document["error"]["reason"], c.reason) << c.name;
    }
    expectTree(snapshotTree(dir.path()), before);
  }
}

// genisoimage's volume (nested directories, Rock Ridge), extracted as pycdlib extracts it.
TEST(DiscUnpack, ExtractsWhatPycdlibExtracts) {
  // The shell's status is 0 only when both tools are present; otherwise the test is skipped, not
  // failed.
  if (std::system("command -v genisoimage >/dev/null && /usr/bin/python3 -c 'import pycdlib' 2>/dev/null") != 0) {
    GTEST_SKIP() << "genisoimage or pycdlib missing";
  }
  ScratchDir dir;
  // The sizes cover the sector edges: an empty file, one of exactly 2048 bytes, and 7000 bytes,
  // which is three full sectors and 856 bytes of a fourth.
  makeDirectories(dir / "tree/A/B");
  writeFile(dir / "tree/A/B/DEEP.DAT", randomBytes(7000, 5));
  writeFile(dir / "tree/A/GAME.ARC", archiveOf({"one", randomBytes(4000, 9)}));
  writeFile(dir / "tree/EMPTY.TXT", "");
  writeFile(dir / "tree/TOP.TXT", std::string(2048, 't'));
  const std::string d = dir.path();
  ASSERT_EQ(std::system(("genisoimage -quiet -R -o " + d + "/G.iso " + d + "/tree").c_str()), 0);
  // Walks the volume by its ISO 9660 names, not the Rock Ridge ones, and writes each file without
  // its version or a trailing dot: "/A/GAME.ARC;1" goes to ref/A/GAME.ARC.
  const std::string script =
      "import pycdlib,os,sys\n"
      "iso=pycdlib.PyCdlib(); iso.open(sys.argv[1])\n"
      "for root,dirs,files in iso.walk(iso_path='/'):\n"
      "  for f in files:\n"
      "    p=(root.rstrip('/')+'/'+f).lstrip('/'); out=os.path.join(sys.argv[2],p.split(';')[0].rstrip('.'))\n"
      "    os.makedirs(os.path.dirname(out),exist_ok=True)\n"
      "    iso.get_file_from_iso(out, iso_path='/'+p)\n";
  writeFile(dir / "x.py", script);
  ASSERT_EQ(std::system(("/usr/bin/python3 " + d + "/x.py " + d + "/G.iso " + d + "/ref").c_str()), 0);
  ASSERT_EQ(runTorvexPack({"unpack", "G.iso", "-o", "out"}, inDirectory(dir)).exitStatus, 0);
  std::map<std::string, std::string> tree = snapshotTree(dir / "out");
  // pycdlib writes only the volume's own files, so torvex's manifest, its index page and the
  // folder unpacked from GAME.ARC are taken out before comparing.
  std::erase_if(tree, [](const auto& file) {
    return file.first.find(".unpacked/") != std::string::npos || file.first == "torvex-disc.json" ||
           file.first == "index.html";
  });
  expectTree(tree, snapshotTree(dir / "ref"));
}

}  // namespace
}  // namespace torvex::test
