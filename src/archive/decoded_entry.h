// One archive entry's decoded bytes, read at any position without holding the whole entry:
// the decoder runs forward through a bounded cache of the latest decoded bytes and starts
// the entry over when a read goes back before the cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "archive/file_coded_source.h"
#include "archive/lzss.h"
#include "platform/file.h"

namespace torvex {

class DecodedEntry {
 public:
  static constexpr std::size_t CACHE_SIZE = 1024 * 1024;

  // The entry whose header begins at entryOffset in archive, with packedSize coded bytes.
  // The archive must outlive this object and is read only through it while in use. False
  // when the decoder's memory cannot be had.
  bool open(InputFile& archive, int64_t entryOffset, int32_t packedSize);

  // The bytes of the entry's first decoded group (what the entry is classified on).
  const uint8_t* firstGroup() const { return first_; }
  int firstGroupSize() const { return firstSize_; }

  // Copies up to size decoded bytes from position; fewer only at the end of the entry.
  std::size_t readAt(int64_t position, uint8_t* out, std::size_t size);
  // Decodes through to the end: the number of bytes the entry decodes to. An entry that fits
  // the cache stays in it, so reading it afterwards decodes nothing again.
  int64_t size();

 private:
  void restart();
  // Decodes at least one more group into the cache; false when the entry has ended.
  bool decodeMore();

  InputFile* archive_ = nullptr;
  std::optional<InputFileCodedSource> source_;  // the archive's bytes, for the decoder
  int64_t dataOffset_ = 0;
  int32_t packedSize_ = 0;
  std::unique_ptr<uint8_t[]> window_;
  std::unique_ptr<uint8_t[]> cache_;
  LzssDecoder decoder_;
  uint8_t first_[GROUP_BUFFER_SIZE] = {};
  int firstSize_ = 0;
  int64_t cacheStart_ = 0;  // entry position of cache_[0]
  std::size_t cached_ = 0;  // valid bytes in cache_
};

}  // namespace torvex
