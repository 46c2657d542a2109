#include "pack/file_hash.h"

#include <cstdio>
#include <memory>
#include <new>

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
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[BLOCK]);
  if (!buffer) {
    host.closeFile(fd);
    return false;
  }
  StreamHash stream;
  size = 0;
  for (;;) {
    const int64_t got = host.readAt(fd, buffer.get(), BLOCK, size);
    if (got < 0) {
      host.closeFile(fd);
      return false;
    }
    if (got == 0) break;
    stream.add(buffer.get(), static_cast<std::size_t>(got));
    size += got;
  }
  host.closeFile(fd);
  hash = stream.hex();
  return true;
}

}  // namespace torvex::pack
