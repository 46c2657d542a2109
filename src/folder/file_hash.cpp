#include "folder/file_hash.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>

#include "platform/host_guards.h"
#include "platform/worker_pool.h"

// On Linux XXH3 comes from the system's libxxhash, whose dispatching build picks the widest
// vector unit the processor has (AVX2, AVX-512) when it has them; elsewhere from xxhash.h
// compiled in. The hashes are the same whichever build makes them.
#if defined(TORVEX_XXHASH_DISPATCH)
#include <xxh_x86dispatch.h>
#elif defined(TORVEX_XXHASH_SHARED)
#include <xxhash.h>
#else
#define XXH_INLINE_ALL
#include <xxhash.h>
#endif

namespace torvex::pack {

namespace {

// A read of this size stays in the processor's cache between the copy out of the system and
// the hash.
constexpr std::size_t BLOCK = std::size_t{256} << 10;

using Buffer = std::unique_ptr<uint8_t[]>;
using State = std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)>;

// What one file's hash is made with: XXH3's state, and the buffer the file is read
// through. The state is taken first and given back last, so that the two come back to the
// same places file after file instead of spreading over the heap.
struct Hashing {
  State state{XXH3_createState(), XXH3_freeState};
  Buffer buffer{new (std::nothrow) uint8_t[BLOCK]};
  bool ready() const { return state && buffer; }
};

// The dispatching build chooses its code at its first call, writing what it chose where
// every thread reads it: made once, on whichever thread hashes first, before any other may.
void chooseBuild() {
#if defined(TORVEX_XXHASH_DISPATCH)
  static const XXH64_hash_t chosen = XXH3_64bits("", 0);
  (void)chosen;
#endif
}

std::string hexOf(XXH64_hash_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// The file read into its hash, BLOCK bytes at a time.
bool hashWith(Host& host, int fd, XXH64_hash_t& hash, int64_t& size) {
  chooseBuild();
  const Hashing hashing;
  if (!hashing.ready() || XXH3_64bits_reset(hashing.state.get()) != XXH_OK) return false;
  size = 0;
  for (;;) {
    const int64_t got = host.readAt(fd, hashing.buffer.get(), BLOCK, size);
    if (got < 0) return false;
    if (got == 0) break;
    XXH3_64bits_update(hashing.state.get(), hashing.buffer.get(), static_cast<std::size_t>(got));
    size += got;
  }
  hash = XXH3_64bits_digest(hashing.state.get());
  return true;
}

// One file of hashFiles: opened, read and closed on the thread that runs it; nothing when
// it cannot be read. It allocates nothing that another thread frees, and never throws.
std::optional<XXH64_hash_t> hashOfFile(Host& host, const std::string& path) {
  try {
    const Descriptor file(host, host.openRead(path));
    XXH64_hash_t hash = 0;
    int64_t size = 0;
    if (!file.isOpen() || !hashWith(host, file.get(), hash, size)) return {};
    return hash;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

std::string hashBytes(ByteView bytes) {
  chooseBuild();
  return hexOf(XXH3_64bits(bytes.data, bytes.size));
}

bool hashFile(Host& host, const std::string& path, std::string& hash, int64_t& size) {
  const Descriptor file(host, host.openRead(path));
  return file.isOpen() && hashOpenFile(host, file.get(), hash, size);
}

bool hashOpenFile(Host& host, int fd, std::string& hash, int64_t& size) {
  XXH64_hash_t value = 0;
  if (!hashWith(host, fd, value, size)) return false;
  hash = hexOf(value);
  return true;
}

void hashFiles(Host& host, const std::vector<std::string>& paths, int jobs, std::vector<std::string>& hashes) {
  hashes.assign(paths.size(), std::string());
  chooseBuild();
  // Each task opens, reads and closes one file: no reader waits for another, and a reader
  // held up holds up one file. A single reader is the caller's thread.
  const std::size_t readers = std::min<std::size_t>(static_cast<std::size_t>(std::max(1, jobs)), paths.size());
  WorkerPool<std::optional<XXH64_hash_t>> pool(host.readsFromSecondThread() && readers > 1 ? static_cast<int>(readers)
                                                                                          : 0);
  std::size_t taken = 0;
  const auto takeBack = [&] {
    std::optional<XXH64_hash_t> hash;
    pool.takeOldest(true, hash);
    if (hash) hashes[taken] = hexOf(*hash);
    ++taken;
  };
  // Files for each reader wait, enough that none runs dry while the caller waits for the
  // oldest (one whose reader was held up, say) to take the hashes back in order.
  const std::size_t ahead = 16 * static_cast<std::size_t>(std::max(1, pool.workers()));
  for (std::size_t k = 0; k < paths.size(); ++k) {
    while (k - taken >= ahead) takeBack();
    if (!pool.submit([&host, &path = paths[k]] { return hashOfFile(host, path); })) {
      // No memory to queue it: the files before it come back, and this one is read here.
      while (taken < k) takeBack();
      const std::optional<XXH64_hash_t> hash = hashOfFile(host, paths[k]);
      if (hash) hashes[taken] = hexOf(*hash);
      ++taken;
    }
  }
  while (taken < paths.size()) takeBack();
}

}  // namespace torvex::pack
