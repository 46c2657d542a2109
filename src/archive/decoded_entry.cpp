#include "archive/decoded_entry.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "archive/container.h"

namespace torvex {

bool DecodedEntry::open(InputFile& archive, int64_t entryOffset, int32_t packedSize) {
  archive_ = &archive;
  source_.emplace(archive);
  dataOffset_ = entryOffset + ENTRY_HEADER_SIZE;
  packedSize_ = packedSize;
  window_.reset(new (std::nothrow) uint8_t[WINDOW_SIZE]);
  cache_.reset(window_ ? new (std::nothrow) uint8_t[CACHE_SIZE] : nullptr);
  if (!window_ || !cache_) return false;
  restart();
  // The cache now begins with the first group, which the entry is classified on.
  firstSize_ = static_cast<int>(cached_);
  std::memcpy(first_, cache_.get(), cached_);
  return true;
}

void DecodedEntry::restart() {
  archive_->seekAbsolute(dataOffset_);
  begin(decoder_, window_.get(), *source_, packedSize_);
  cacheStart_ = 0;
  cached_ = 0;
  // One group only, because open copies the whole cache content as the first group. An entry with
  // nothing to decode leaves the cache empty.
  if (hasMore(decoder_)) cached_ = static_cast<std::size_t>(decodeGroup(decoder_, cache_.get()));
}

bool DecodedEntry::decodeMore() {
  if (!hasMore(decoder_)) return false;
  if (CACHE_SIZE - cached_ < GROUP_BUFFER_SIZE) {
    // Keep the later half: reads mostly go on near where they were.
    const std::size_t keep = CACHE_SIZE / 2;
    // The two ranges overlap unless the cache is completely full, hence memmove.
    std::memmove(cache_.get(), cache_.get() + cached_ - keep, keep);
    cacheStart_ += static_cast<int64_t>(cached_ - keep);
    cached_ = keep;
  }
  cached_ += decodeGroups(decoder_, cache_.get() + cached_, CACHE_SIZE - cached_);
  return true;
}

std::size_t DecodedEntry::readAt(int64_t position, uint8_t* out, std::size_t size) {
  if (position < 0) return 0;
  if (position < cacheStart_) restart();
  std::size_t copied = 0;
  while (copied < size) {
    const int64_t cacheEnd = cacheStart_ + static_cast<int64_t>(cached_);
    if (position < cacheEnd) {
      const auto at = static_cast<std::size_t>(position - cacheStart_);
      const std::size_t n = std::min(size - copied, cached_ - at);
      std::memcpy(out + copied, cache_.get() + at, n);
      copied += n;
      position += static_cast<int64_t>(n);
      continue;
    }
    // Far ahead: what lies before the position is of no use, so nothing is kept of it.
    if (position - cacheEnd > static_cast<int64_t>(CACHE_SIZE)) {
      // For a cache ending at 1000000 and a read at 3000000, the gap exceeds 1048576, so the cache
      // restarts empty at 1000000 and decodeMore has its full capacity to fill.
      cacheStart_ = cacheEnd;
      cached_ = 0;
    }
    // The entry has ended: a position at or past its end yields 0 bytes.
    if (!decodeMore()) break;
  }
  return copied;
}

int64_t DecodedEntry::size() {
  // While the whole entry so far fits the cache, it stays there for the reads that follow
  // (most entries are read whole once their size is known).
  while (hasMore(decoder_) && cacheStart_ == 0 && CACHE_SIZE - cached_ >= GROUP_BUFFER_SIZE) decodeMore();
  while (hasMore(decoder_)) {
    cacheStart_ += static_cast<int64_t>(cached_);
    cached_ = 0;
    decodeMore();
  }
  return cacheStart_ + static_cast<int64_t>(cached_);
}

}  // namespace torvex
