// The LZSS decoder for the coded data of archive entries: a 4096-byte window that starts
// zero-filled, matches of 3 to 18 bytes, one flag byte per eight items (lowest bit first,
// 1 = literal, 0 = back-reference). Output is produced one group at a time, so an entry of
// any length is decoded in fixed memory. The decoder works on coded bytes in memory, handed
// out by a CodedSource: a block in memory (MemoryCodedSource) or a file's input buffer
// (InputFileCodedSource, archive/file_coded_source.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace torvex {

inline constexpr int WINDOW_SIZE = 4096, MIN_MATCH = 3, MAX_MATCH = 18, POSITION_BIAS = 18,
                     GROUP_ITEMS = 8, GROUP_BUFFER_SIZE = 512;

// Where the decoder's coded bytes come from: a run of them in memory at a time, as a file's
// input buffer or a block in memory holds them. The decoder looks at what peek hands out,
// decodes from it and says with advance how much it took; it asks again only once that is
// used up.
class CodedSource {
 public:
  // The coded bytes from the current position on: `available` of them, at least one
  // unless none can be had here (the end of the data, or a read that failed). A call made
  // when every byte handed out has been taken fetches the next ones; one made before hands
  // out the rest again, fetching nothing.
  virtual const uint8_t* peek(std::size_t& available) = 0;
  // Takes `count` of the bytes the last peek handed out.
  virtual void advance(std::size_t count) = 0;
  // True when the end of the data is known to lie at or before the current position, so
  // that every peek here gives nothing. A read that failed does not count: the next peek
  // tries again.
  virtual bool atEnd() const = 0;

 protected:
  ~CodedSource() = default;
};

// Coded bytes in memory, from data to data + size, where their end is the end of the data.
class MemoryCodedSource final : public CodedSource {
 public:
  MemoryCodedSource(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  const uint8_t* peek(std::size_t& available) override {
    available = size_ - position_;
    return data_ + position_;
  }
  void advance(std::size_t count) override { position_ += count; }
  bool atEnd() const override { return position_ >= size_; }
  // The coded bytes taken so far.
  std::size_t position() const { return position_; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

struct LzssDecoder {
  uint8_t* window = nullptr;  // WINDOW_SIZE bytes, owned by the caller
  uint16_t writeIndex = 0;    // where the next output byte goes, 0 to 4095
  int32_t remaining = 0;      // coded bytes not yet consumed; may end at -1
  CodedSource* source = nullptr;
};

// Prepares one entry: the window is cleared to zeros, the write index set to 0 and
// `remaining` to packedSize. The source stands at the entry's first coded byte (in an
// archive, just behind the entry's header); nothing is read.
void begin(LzssDecoder& decoder, uint8_t* window, CodedSource& source, int32_t packedSize);

// True while coded bytes remain (`remaining` > 0).
bool hasMore(const LzssDecoder& decoder);

// Decodes the next group into out (GROUP_BUFFER_SIZE bytes) and returns the number of
// bytes produced, 0 to 144; the bytes of out behind them are scratch and may have changed.
// Call only while hasMore.
// A flag byte counts 1 coded byte, a literal 1 and a back-reference 2. The end of the data
// inside the counted data is no error: a flag byte or literal read there is 0xFF, and a
// back-reference whose two bytes cannot be read ends its group without being counted.
// Every coded byte read has been taken from the source when the call returns. Once hasMore
// is false the source stands just behind the last coded byte consumed, which is one byte
// past the counted data when the last back-reference began on its last byte.
int decodeGroup(LzssDecoder& decoder, uint8_t* out);

// Decodes group after group into out, the groups' bytes one after another exactly as
// decodeGroup would give them one group at a time, for as long as coded bytes remain and at
// least GROUP_BUFFER_SIZE bytes of `capacity` are left; returns the bytes produced. Given
// hasMore and a capacity of GROUP_BUFFER_SIZE or more, at least one group is decoded. Bytes
// of out behind those produced, up to capacity, are scratch and may have changed. The
// decoder and the source end as after the same groups decoded by decodeGroup.
std::size_t decodeGroups(LzssDecoder& decoder, uint8_t* out, std::size_t capacity);

}  // namespace torvex
