// repack over a folder whose manifest was planted to lead it astray: a name that points at
// a file elsewhere, a data file outside the folder, a symbolic link out of it, an offset
// that overflows. Each is refused before anything is read or written, with one line that
// names the entry and the field, and no file anywhere changes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "support/harness.h"

namespace torvex::test {
namespace {

struct Planted {
  const char* name;
  // Edits the demo's manifest; dir is the scratch folder holding DEMO/ and the files outside.
  std::function<void(const ScratchDir& dir, nlohmann::json& manifest)> edit;
  bool link;                 // DEMO/DEMO_02.BIN made a symbolic link to ../outside.bin
  bool defaultOutput;        // no -o: OUT is where the manifest's input name leads
  std::function<std::string(const ScratchDir& dir)> error;  // standard error
};

void PrintTo(const Planted& p, std::ostream* out) { *out << p.name; }

class HostileManifest : public ::testing::TestWithParam<Planted> {};

TEST_P(HostileManifest, IsRefusedAndNothingAnywhereChanges) {
  const Planted& p = GetParam();
  if (p.link) TORVEX_SKIP_FOR_WINDOWS_PACK_BINARY("no symbolic links for the Windows binary under wine");
  ScratchDir dir;
  writeFile(dir / "DEMO.ARC", readFile(TORVEX_SOURCE_DIR "/examples/DEMO.ARC"));
  ASSERT_EQ(runTorvexPack({"unpack", "DEMO.ARC"}, inDirectory(dir)).exitStatus, 0);
  writeFile(dir / "victim.dat", "a file of the user's own");
  writeFile(dir / "x", "another");
  writeFile(dir / "outside.bin", readFile(dir / "DEMO/DEMO_02.BIN") + "changed");
  nlohmann::json manifest = nlohmann::json::parse(readFile(dir / "DEMO/torvex-pack.json"));
  p.edit(dir, manifest);
  writeFile(dir / "DEMO/torvex-pack.json", manifest.dump(2) + "\n");
  if (p.link) {
    ASSERT_EQ(std::remove((dir / "DEMO/DEMO_02.BIN").c_str()), 0);
    ASSERT_EQ(symlink("../outside.bin", (dir / "DEMO/DEMO_02.BIN").c_str()), 0);
  }
  const auto before = snapshotTree(dir.path());
  std::vector<std::string> arguments = {"repack", "DEMO"};
  if (!p.defaultOutput) arguments.insert(arguments.end(), {"-o", "OUT.ARC"});
  const RunResult result = runTorvexPack(arguments, inDirectory(dir));
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.errors, p.error(dir));
  EXPECT_EQ(result.output, "");
  expectTree(snapshotTree(dir.path()), before);
  EXPECT_FALSE(pathExists(dir / "OUT.ARC"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileManifest,
    ::testing::Values(
        Planted{"InputNameOfAFileElsewhere",
                [](const ScratchDir& dir, nlohmann::json& m) { m["input"]["name"] = dir / "victim.dat"; }, false, true,
                [](const ScratchDir& dir) {
                  return "torvex-pack: DEMO/torvex-pack.json: input: \"name\" " + (dir / "victim.dat") +
                         " is not a plain file name; the output is written beside the folder\n";
                }},
        Planted{"DataOutsideTheFolder", [](const ScratchDir&, nlohmann::json& m) { m["entries"][2]["data"] = "../x"; },
                false, false,
                [](const ScratchDir&) {
                  return std::string(
                      "torvex-pack: DEMO/torvex-pack.json: entry 2: \"data\" ../x has a part . or ..; a name leads "
                      "from the folder down\n");
                }},
        Planted{"DataThatIsALinkOutOfTheFolder", [](const ScratchDir&, nlohmann::json&) {}, true, false,
                [](const ScratchDir&) {
                  return std::string(
                      "torvex-pack: DEMO/torvex-pack.json: entry 2: \"data\" DEMO_02.BIN is a symbolic link; repack "
                      "reads only the folder's own files\n");
                }},
        Planted{"OffsetThatOverflows",
                [](const ScratchDir&, nlohmann::json& m) { m["entries"][2]["offset"] = INT64_MAX; }, false, false,
                [](const ScratchDir&) {
                  return std::string(
                      "torvex-pack: DEMO/torvex-pack.json: entry 2: \"offset\" is 9223372036854775807; it must be 0 "
                      "to 4611686018427387904\n");
                }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace torvex::test
