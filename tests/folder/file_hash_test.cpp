// The folder's hashes: XXH3 (64 bits) as 16 lower-case hex digits, whichever build of XXH3
// the processor runs, for bytes in memory and for files read in blocks.
#include <gtest/gtest.h>

#include <cstdio>

#include "folder/file_hash.h"
#include "platform/posix_host.h"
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

}  // namespace
}  // namespace torvex::test
