#include "folder/file_hash.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <new>
#include <thread>

#include "platform/signal_blocked_thread.h"

#include "folder/xxh3_avx2.h"

namespace torvex::pack {

namespace {

// True where the AVX2 build of XXH3 was compiled in and the processor runs it.
bool useAvx2() {
#if defined(TORVEX_XXH3_AVX2)
  static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
  return avx2;
#else
  return false;
#endif
}

void update(XXH3_state_t& state, const void* data, std::size_t size) {
#if defined(TORVEX_XXH3_AVX2)
  if (useAvx2()) {
    xxh3UpdateAvx2(&state, data, size);
    return;
  }
#endif
  XXH3_64bits_update(&state, data, size);
}

// A read of this size stays in the processor's cache between the copy out of the system and
// the hash.
constexpr std::size_t BLOCK = std::size_t{256} << 10;

using Buffer = std::unique_ptr<uint8_t[]>;

Buffer hashBuffer() { return Buffer(new (std::nothrow) uint8_t[BLOCK]); }

std::string hexOf(XXH64_hash_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// The file read through buffer (BLOCK bytes) into its hash.
bool hashWith(Host& host, int fd, uint8_t* buffer, std::string& hash, int64_t& size) {
  XXH3_state_t state;
  XXH3_64bits_reset(&state);
  size = 0;
  for (;;) {
    const int64_t got = host.readAt(fd, buffer, BLOCK, size);
    if (got < 0) return false;
    if (got == 0) break;
    update(state, buffer, static_cast<std::size_t>(got));
    size += got;
  }
  hash = hexOf(XXH3_64bits_digest(&state));
  return true;
}

}  // namespace

std::string hashBytes(ByteView bytes) {
#if defined(TORVEX_XXH3_AVX2)
  if (useAvx2()) return hexOf(xxh3Avx2(bytes.data, bytes.size));
#endif
  return hexOf(XXH3_64bits(bytes.data, bytes.size));
}

bool hashFile(Host& host, const std::string& path, std::string& hash, int64_t& size) {
  const int fd = host.openRead(path);
  if (fd == -1) return false;
  const bool ok = hashOpenFile(host, fd, hash, size);
  host.closeFile(fd);
  return ok;
}

bool hashOpenFile(Host& host, int fd, std::string& hash, int64_t& size) {
  const Buffer buffer = hashBuffer();
  return buffer && hashWith(host, fd, buffer.get(), hash, size);
}

void hashFiles(Host& host, const std::vector<std::string>& paths, int jobs, std::vector<std::string>& hashes) {
  hashes.assign(paths.size(), std::string());
  const std::size_t threads =
      host.readsFromSecondThread() ? std::min<std::size_t>(static_cast<std::size_t>(std::max(1, jobs)), paths.size()) : 1;
  // Each reader takes the next file, opens, reads and closes it: no reader waits for
  // another, and a reader held up holds up one file.
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    const Buffer buffer = hashBuffer();
    for (std::size_t k; (k = next++) < paths.size();) {
      const int fd = host.openRead(paths[k]);
      if (fd == -1) continue;
      int64_t size = 0;
      if (!buffer || !hashWith(host, fd, buffer.get(), hashes[k], size)) hashes[k].clear();
      host.closeFile(fd);
    }
  };
  std::vector<std::thread> helpers;
  try {
    for (std::size_t t = 1; t < threads; ++t) helpers.push_back(startSignalBlockedThread(work));
  } catch (const std::exception&) {
    // Fewer helpers, or none: the rest is read here.
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace torvex::pack
