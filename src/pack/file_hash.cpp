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

constexpr std::size_t BLOCK = std::size_t{1} << 20;

std::string hexOf(XXH64_hash_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::string hashBytes(ByteView bytes) { return hexOf(XXH3_64bits(bytes.data, bytes.size)); }

StreamHash::StreamHash() : state_(XXH3_createState()) {
  if (state_ != nullptr) XXH3_64bits_reset(static_cast<XXH3_state_t*>(state_));
}

StreamHash::~StreamHash() { XXH3_freeState(static_cast<XXH3_state_t*>(state_)); }

void StreamHash::add(const void* bytes, std::size_t size) {
  if (state_ != nullptr && size != 0) XXH3_64bits_update(static_cast<XXH3_state_t*>(state_), bytes, size);
}

std::string StreamHash::hex() const {
  // Without its state no hash matches a kept one, so the file counts as changed.
  if (state_ == nullptr) return "unknown";
  return hexOf(XXH3_64bits_digest(static_cast<const XXH3_state_t*>(state_)));
}

bool hashFile(Host& host, const std::string& path, std::string& hash, int64_t& size) {
  const int fd = host.openRead(path);
  if (fd == -1) return false;
  const bool ok = hashOpenFile(host, fd, hash, size);
  host.closeFile(fd);
  return ok;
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
    const auto work = [&] {
      for (std::size_t k; (k = next++) < last;) {
        int64_t size = 0;
        if (fds[k - first] != -1 && !hashOpenFile(host, fds[k - first], hashes[k], size)) hashes[k].clear();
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

bool hashOpenFile(Host& host, int fd, std::string& hash, int64_t& size) {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[BLOCK]);
  if (!buffer) return false;
  StreamHash stream;
  size = 0;
  for (;;) {
    const int64_t got = host.readAt(fd, buffer.get(), BLOCK, size);
    if (got < 0) return false;
    if (got == 0) break;
    stream.add(buffer.get(), static_cast<std::size_t>(got));
    size += got;
  }
  hash = stream.hex();
  return true;
}

}  // namespace torvex::pack
