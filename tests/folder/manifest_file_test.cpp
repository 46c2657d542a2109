// The manifest read from its folder on the real host: its size limit before anything is
// opened, the text for a folder without one, and every file it names refused where the
// name, or a folder on its way, is a symbolic link.
#include "folder/manifest_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "folder/manifest_check.h"
#include "support/fault_host.h"
#include "support/harness.h"

namespace torvex::pack {
namespace {

// Two entries, pictures in the first, bytes after them.
Manifest twoEntries(const std::string& pictureFile = "GAME_00.png") {
  // The figures have to agree or the reader refuses the manifest: 12 header bytes and 1240 packed
  // ones fit the first 2048-byte sector, so the second entry sits at 2048; its 12 + 95 bytes fit
  // the next, so the end is 4096 and 6200 - 4096 leaves 2104 trailing bytes.
  Manifest m;
  m.inputName = "GAME.ARC";
  m.inputSize = 6200;
  m.inputHash = "0123456789abcdef";
  ManifestEntry first;
  first.packedSize = 1240;
  first.decodedSize = 4116;
  first.kind = EntryKind::raw;
  first.data = "GAME_00.BIN";
  first.dataHash = "aaaaaaaaaaaaaaaa";
  first.pictures.push_back({0, pictureFile, "bbbbbbbbbbbbbbbb", 64, 48, 8, ""});
  ManifestEntry second;
  second.index = 1;
  second.offset = 2048;
  second.packedSize = 95;
  second.decodedSize = 87;
  second.data = "GAME_01.BIN";
  second.dataHash = "cccccccccccccccc";
  m.entries = {first, second};
  m.endReason = ArchiveEnd::noMagic;
  m.endOffset = 4096;
  m.trailingSize = 2104;
  m.trailingFile = TRAILING_NAME;
  m.trailingHash = "dddddddddddddddd";
  return m;
}

// GAME/ with the manifest in it, on a real host.
struct Folder {
  // Must stay above the host: members are built in the order of their declaration, and the host
  // takes this folder's path.
  test::ScratchDir dir;
  test::FaultHost host{dir.path()};
  explicit Folder(const std::string& manifest) {
    test::makeDirectories(dir / "GAME");
    test::writeFile(dir / "GAME/torvex-pack.json", manifest);
  }
};

TEST(ManifestFile, IsReadCheckedAndNamedInEveryFault) {
  Manifest m;
  std::string error;
  {
    Folder folder(manifestJson(twoEntries()));
    // The folder is accepted with a slash after its name; the cases below pass it without one.
    EXPECT_TRUE(readManifest(folder.host, "GAME/", m, error)) << error;
    EXPECT_EQ(m.entries.size(), 2u);
  }
  {
    // The first 100 bytes stop before the outer object closes, so the parser runs out of text.
    Folder folder(manifestJson(twoEntries()).substr(0, 100));
    EXPECT_FALSE(readManifest(folder.host, "GAME", m, error));
    // Only the start is compared, since the line and column depend on where the cut falls.
    EXPECT_EQ(error.rfind("GAME/torvex-pack.json: it is not valid JSON (line ", 0), 0u) << error;
  }
  {
    Folder folder("");
    // The constructor has already written a manifest, so it is taken away to leave the folder
    // standing without one.
    std::filesystem::remove(folder.dir / "GAME/torvex-pack.json");
    EXPECT_FALSE(readManifest(folder.host, "GAME", m, error));
    EXPECT_EQ(error, "cannot open GAME/torvex-pack.json: No such file or directory (is GAME a folder unpack made?)");
  }
}

TEST(ManifestFile, LargerThanTheLimitIsNeverOpened) {
  Folder folder(manifestJson(twoEntries()));
  // Grows the file with zero bytes to one byte over the limit. The text is then no longer JSON,
  // but the size must be refused before that can matter.
  std::filesystem::resize_file(folder.dir / "GAME/torvex-pack.json", MAX_MANIFEST_SIZE + 1);
  Manifest m;
  std::string error;
  EXPECT_FALSE(readManifest(folder.host, "GAME", m, error));
  EXPECT_EQ(error, "GAME/torvex-pack.json: it is 67,108,865 bytes, more than the 67,108,864 bytes a manifest may have");
  EXPECT_EQ(folder.host.calls(test::HostCall::openRead), 0);
}

TEST(ManifestFile, RefusesEveryFileThatIsASymbolicLink) {
  const std::string plain = manifestJson(twoEntries());
  const struct {
    std::string manifest;
    const char* link;  // in GAME/, to a file outside
    std::string error;
  } cases[] = {
      {plain, "GAME_01.BIN",
       "GAME/torvex-pack.json: entry 1: \"data\" GAME_01.BIN is a symbolic link; repack reads only the folder's own "
       "files"},
      {plain, "GAME_00.png",
       "GAME/torvex-pack.json: entry 0 picture 0: \"file\" GAME_00.png is a symbolic link; repack reads only the "
       "folder's own files"},
      {manifestJson(twoEntries("sub/GAME_00.png")), "sub",
       "GAME/torvex-pack.json: entry 0 picture 0: \"file\" sub/GAME_00.png: sub is a symbolic link; repack reads "
       "only the folder's own files"},
      {plain, "trailing-bytes.bin",
       "GAME/torvex-pack.json: trailing: \"file\" trailing-bytes.bin is a symbolic link; repack reads only the "
       "folder's own files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    Folder folder(c.manifest);
    // The target exists, so the refusal comes from the link itself and not from a missing file.
    test::writeFile(folder.dir / "outside", "not the folder's");
    // A relative target is resolved from the link's own folder, so ../outside leads from GAME/ to
    // the file just written.
    ASSERT_EQ(symlink("../outside", (folder.dir / ("GAME/" + std::string(c.link))).c_str()), 0);
    Manifest m;
    std::string error;
    // Reading does not refuse the link; that is left to checkManifestFiles, which has to run after
    // it.
    ASSERT_TRUE(readManifest(folder.host, "GAME", m, error)) << error;
    EXPECT_FALSE(checkManifestFiles(folder.host, "GAME", m, error));
    EXPECT_EQ(error, c.error);
  }
  // None of the named files exists in this folder, yet the check passes: it refuses links, not
  // absent files.
  Folder folder(plain);
  Manifest m;
  std::string error;
  ASSERT_TRUE(readManifest(folder.host, "GAME", m, error)) << error;
  EXPECT_TRUE(checkManifestFiles(folder.host, "GAME", m, error)) << error;
}

}  // namespace
}  // namespace torvex::pack
