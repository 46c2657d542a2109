// Names of an unpacked folder across locales, with the real binaries: the manifest and the
// gallery name every file as it is spelled on disk, and a folder unpacked under one locale
// repacks under another.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <set>

#include "folder/json_text.h"
#include "support/harness.h"

namespace torvex::test {
namespace {

// The name a JSON value gives: its exact bytes where it has them in hexadecimal beside it.
std::string nameIn(const nlohmann::json& object, const std::string& key) {
  // The hexadecimal key wins when it is there, and the plain one is then not read. Two digits make
  // one byte, so "e382b2" gives E3 82 B2; a last digit without a partner is dropped.
  if (object.contains(key + "Bytes")) {
    const std::string hex = object[key + "Bytes"].get<std::string>();
    std::string bytes;
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2) bytes += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
    return bytes;
  }
  // The object is const, so operator[] cannot add a missing key: the caller must ask only for a
  // key that is there.
  return object[key].get<std::string>();
}

std::string percentDecoded(const std::string& url) {
  std::string bytes;
  for (std::size_t k = 0; k < url.size(); ++k) {
    // An escape counts only with both its digits inside the string: "%41" gives "A", while the
    // percent sign of a trailing "%4" is kept as it stands.
    if (url[k] == '%' && k + 2 < url.size()) {
      bytes += static_cast<char>(std::stoi(url.substr(k + 1, 2), nullptr, 16));
      k += 2;
    } else {
      bytes += url[k];
    }
  }
  return bytes;
}

struct Locales {
  const char* name;
  const char* unpack;  // LC_ALL of each run
  const char* repack;
};

void PrintTo(const Locales& c, std::ostream* out) { *out << c.name; }

class NamesAcrossLocales : public ::testing::TestWithParam<Locales> {};

TEST_P(NamesAcrossLocales, ManifestAndGalleryNameTheFilesOnDiskAndRepackFindsThem) {
  TORVEX_SKIP_FOR_WINDOWS_PACK_BINARY("locales are the POSIX host's");
  const Locales& c = GetParam();
  const std::string original = readFile(TORVEX_SOURCE_DIR "/examples/DEMO.ARC");
  const std::string input = "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0.ARC";  // ゲーム.ARC
  ScratchDir dir;
  writeFile(dir / input, original);
  RunOptions unpackRun = inDirectory(dir);
  unpackRun.environment["LC_ALL"] = c.unpack;
  const RunResult unpacked = runTorvexPack({"unpack", input, "-o", "FOLDER"}, unpackRun);
  ASSERT_EQ(unpacked.exitStatus, 0) << unpacked.errors;

  // The set also holds the manifest and the page themselves, so the checks below go one way: every
  // name given must be on disk, but a file that nothing names is no failure.
  std::set<std::string> onDisk;
  for (const auto& file : std::filesystem::directory_iterator(dir / "FOLDER")) onDisk.insert(file.path().filename());
  const nlohmann::json manifest = nlohmann::json::parse(readFile(dir / "FOLDER/torvex-pack.json"));
  EXPECT_EQ(nameIn(manifest["input"], "name"), input);
  std::set<std::string> named;
  for (const auto& entry : manifest["entries"]) {
    named.insert(nameIn(entry, "data"));
    for (const auto& picture : entry["pictures"]) named.insert(nameIn(picture, "file"));
  }
  for (const std::string& name : named) EXPECT_TRUE(onDisk.count(name)) << name << " is not on disk";
  const std::string page = readFile(dir / "FOLDER/index.html");
  // The group captures what follows "./" up to the closing quote, still percent-encoded; it is
  // decoded before it is looked up among the raw names on disk.
  const std::regex source(R"re(src="\./([^"]+)")re");
  int sources = 0;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), source); it != std::sregex_iterator(); ++it, ++sources) {
    EXPECT_TRUE(onDisk.count(percentDecoded((*it)[1]))) << (*it)[1] << " is not on disk";
  }
  // The loop above passes when nothing matches, so the count makes sure that three sources were
  // really checked.
  EXPECT_EQ(sources, 3);

  RunOptions repackRun = inDirectory(dir);
  repackRun.environment["LC_ALL"] = c.repack;
  const RunResult repacked = runTorvexPack({"repack", "FOLDER", "-o", "NEW.ARC"}, repackRun);
  ASSERT_EQ(repacked.exitStatus, 0) << repacked.errors;
  // Three copied and none changed shows that repack found every file by its name under the second
  // locale.
  EXPECT_TRUE(repacked.output.ends_with(": 3 entries, 0 changed, 3 copied; written\n")) << repacked.output;
  // Compared inside EXPECT_TRUE so that a failure does not print two whole binary archives.
  EXPECT_TRUE(readFile(dir / "NEW.ARC") == original);
  // A name in --json is the one on disk too.
  const RunResult json = runTorvexPack({"repack", "FOLDER", "-o", "NEW.ARC", "--json", "--dry-run"}, repackRun);
  ASSERT_EQ(json.exitStatus, 0) << json.errors;
  EXPECT_EQ(nameIn(nlohmann::json::parse(json.output), "original"), input);
}

// All four pairings of the two locales, so that a failure tells a locale that breaks by itself
// from a change between the two runs.
INSTANTIATE_TEST_SUITE_P(Cases, NamesAcrossLocales,
                         ::testing::Values(Locales{"Utf8ThenUtf8", "C.UTF-8", "C.UTF-8"},
                                           Locales{"Utf8ThenC", "C.UTF-8", "C"},
                                           Locales{"CThenUtf8", "C", "C.UTF-8"},
                                           Locales{"CThenC", "C", "C"}));

}  // namespace
}  // namespace torvex::test
