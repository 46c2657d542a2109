// The folder's hashes: XXH3 (64 bits) as 16 lower-case hex digits, whichever build of XXH3
// the processor runs, for bytes in memory and for files read in blocks.
#include <gtest/gtest.h>

#include <cstdio>

#include "folder/file_hash.h"
#include "platform/posix_host.h"
#include "support/fault_host.h"
#include "support/harness.h"

// The reference: xxhash.h built for this unit alone, with no instruction set asked for.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace torvex::test {
namespace {

std::string reference(const std::string& bytes) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(XXH3_64bits(bytes.data(), bytes.size())));
  return text;
}

TEST(FileHash, BytesAndFilesHashAsXxh3) {
  // Sizes on either side of XXH3's short, mid-size and long paths and of a read block.
  const std::size_t block = std::size_t{256} << 10;
  ScratchDir dir;
  PosixHost host(dir.path());
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{128}, std::size_t{240},
                                 std::size_t{241}, std::size_t{1024}, std::size_t{1025}, std::size_t{100000}, block,
                                 block + 1, 3 * block - 7}) {
    std::string bytes(size, '\0');
    for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>((k * 2654435761u) >> 13);
    const std::string wanted = reference(bytes);
    EXPECT_EQ(pack::hashBytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}), wanted) << size;
    writeFile(dir / "f.bin", bytes);
    std::string hash;
    int64_t read = -1;
    ASSERT_TRUE(pack::hashFile(host, "f.bin", hash, read)) << size;
    EXPECT_EQ(hash, wanted) << size;
    EXPECT_EQ(read, static_cast<int64_t>(size));
    std::vector<std::string> hashes;
    pack::hashFiles(host, {"f.bin", "missing.bin", "f.bin"}, 2, hashes);
    EXPECT_EQ(hashes, (std::vector<std::string>{wanted, "", wanted})) << size;
  }
}

// A host that takes every call on one thread: its files are all read on the caller's.
class OneThreadHost : public FaultHost {
 public:
  using FaultHost::FaultHost;
  bool readsFromSecondThread() const override { return false; }
};

TEST(FileHash, ManyFilesHashTheSameOnAnyNumberOfReaders) {
  ScratchDir dir;
  std::vector<std::string> paths;
  std::vector<std::string> wanted;
  for (int k = 0; k < 60; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "f%d.bin", k);
    paths.push_back(name);
    if (k % 7 == 3) {
      wanted.push_back("");  // never written: it cannot be read
      continue;
    }
    std::string bytes(static_cast<std::size_t>(k) * 9973 % 600000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u + k) >> 11);
    writeFile(dir / name, bytes);
    wanted.push_back(reference(bytes));
  }
  OneThreadHost oneThread(dir.path());
  std::vector<std::string> hashes;
  pack::hashFiles(oneThread, paths, 8, hashes);
  EXPECT_EQ(hashes, wanted);
  EXPECT_EQ(oneThread.openDescriptors(), 0);
  for (const int jobs : {1, 2, 8, 100}) {
    FaultHost host(dir.path());
    pack::hashFiles(host, paths, jobs, hashes);
    EXPECT_EQ(hashes, wanted) << jobs;
    EXPECT_EQ(host.openDescriptors(), 0) << jobs;
  }
  // A read that fails leaves that file's hash empty, and only that one's.
  OneThreadHost failing(dir.path());
  failing.failCall(HostCall::read, 2);  // f1.bin's first: the empty f0.bin takes one
  pack::hashFiles(failing, paths, 4, hashes);
  std::vector<std::string> lessOne = wanted;
  lessOne[1] = "";
  EXPECT_EQ(hashes, lessOne);
  EXPECT_EQ(failing.openDescriptors(), 0);
}

}  // namespace
}  // namespace torvex::test
