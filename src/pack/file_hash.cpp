#include "pack/file_hash.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <new>
#include <thread>

#include "platform/signal_blocked_thread.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace torvex::pack {

namespace {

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
    XXH3_64bits_update(&state, buffer, static_cast<std::size_t>(got));
    size += got;
  }
  hash = hexOf(XXH3_64bits_digest(&state));
  return true;
}

}  // namespace

std::string hashBytes(ByteView bytes) { return hexOf(XXH3_64bits(bytes.data, bytes.size)); }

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
  // Files open at a time, at most.
  constexpr std::size_t BATCH = 256;
  hashes.assign(paths.size(), std::string());
  const int threads = host.readsFromSecondThread() ? std::max(1, jobs) : 1;
  for (std::size_t first = 0; first < paths.size(); first += BATCH) {
    const std::size_t last = std::min(paths.size(), first + BATCH);
    std::vector<int> fds(last - first, -1);
    for (std::size_t k = first; k < last; ++k) fds[k - first] = host.openRead(paths[k]);
    std::atomic<std::size_t> next{first};
    // Each reader has one buffer for all the files it reads.
    const auto work = [&] {
      const Buffer buffer = hashBuffer();
      for (std::size_t k; (k = next++) < last;) {
        int64_t size = 0;
        const int fd = fds[k - first];
        if (fd != -1 && (!buffer || !hashWith(host, fd, buffer.get(), hashes[k], size))) hashes[k].clear();
      }
    };
    std::vector<std::thread> helpers;
    try {
      for (int t = 1; t < threads && static_cast<std::size_t>(t) < last - first; ++t) {
        helpers.push_back(startSignalBlockedThread(work));
      }
    } catch (const std::exception&) {
      // Fewer helpers, or none: the rest is read here.
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    for (const int fd : fds) {
      if (fd != -1) host.closeFile(fd);
    }
  }
}

}  // namespace torvex::pack
