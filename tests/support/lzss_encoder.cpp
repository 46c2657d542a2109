#include "support/lzss_encoder.h"

#include <cstdint>
#include <vector>

#include "archive/lzss.h"

namespace torvex::test {

namespace {

constexpr int HASH_BITS = 15;
constexpr int MAX_CHAIN = 24;
constexpr std::size_t NO_POSITION = SIZE_MAX;

// Collects items and writes a flag byte in front of every eight of them.
class GroupWriter {
 public:
  explicit GroupWriter(std::string& out) : out_(out) {}
  void literal(uint8_t c) {
    open();
    flags_ |= static_cast<uint8_t>(1u << items_);
    out_.push_back(static_cast<char>(c));
    close();
  }
  // sourceIndex: the window index the copy starts at.
  void reference(unsigned sourceIndex, unsigned length) {
    open();
    const unsigned stored = (sourceIndex - POSITION_BIAS) & (WINDOW_SIZE - 1);
    out_.push_back(static_cast<char>(stored & 0xFF));
    out_.push_back(static_cast<char>(((stored >> 4) & 0xF0) | (length - MIN_MATCH)));
    close();
  }

 private:
  void open() {
    if (items_ == 0) {
      flagAt_ = out_.size();
      flags_ = 0;
      out_.push_back('\0');
    }
  }
  void close() {
    out_[flagAt_] = static_cast<char>(flags_);
    if (++items_ == GROUP_ITEMS) items_ = 0;
  }

  std::string& out_;
  std::size_t flagAt_ = 0;
  uint8_t flags_ = 0;
  int items_ = 0;
};

}  // namespace

std::string lzssPack(const std::vector<LzssItem>& items) {
  std::string out;
  GroupWriter writer(out);
  for (const LzssItem& item : items) {
    if (item.literal) {
      writer.literal(item.byte);
    } else {
      writer.reference(item.sourceIndex, item.length);
    }
  }
  return out;
}

std::string lzssEncode(const std::string& data) {
  // The decoder's history is WINDOW_SIZE zeros followed by the output, so the data is coded
  // behind that many zeros; a match d bytes back then starts at window index
  // (output position - d) mod WINDOW_SIZE, zeros not yet overwritten included.
  const std::size_t prefix = WINDOW_SIZE;
  std::vector<uint8_t> text(prefix + data.size(), 0);
  for (std::size_t i = 0; i < data.size(); ++i) text[prefix + i] = static_cast<uint8_t>(data[i]);
  const std::size_t end = text.size();

  std::vector<std::size_t> head(std::size_t{1} << HASH_BITS, NO_POSITION);
  std::vector<std::size_t> previous(WINDOW_SIZE, NO_POSITION);  // by position mod window
  const auto hashAt = [&](std::size_t i) {
    const uint32_t key = text[i] | (text[i + 1] << 8) | (text[i + 2] << 16);
    return (key * 2654435761u) >> (32 - HASH_BITS);
  };
  const auto insert = [&](std::size_t i) {
    if (i + MIN_MATCH > end) return;
    const uint32_t h = hashAt(i);
    previous[i % WINDOW_SIZE] = head[h];
    head[h] = i;
  };
  for (std::size_t i = 0; i < prefix; ++i) insert(i);

  std::string out;
  out.reserve(data.size() + data.size() / 8 + 16);
  GroupWriter writer(out);
  std::size_t pos = prefix;
  while (pos < end) {
    const std::size_t longest = std::min<std::size_t>(MAX_MATCH, end - pos);
    std::size_t bestLength = 0;
    std::size_t bestFrom = 0;
    if (longest >= static_cast<std::size_t>(MIN_MATCH)) {
      const std::size_t oldest = pos - WINDOW_SIZE;  // a distance of WINDOW_SIZE is the furthest
      std::size_t candidate = head[hashAt(pos)];
      for (int chain = 0; chain < MAX_CHAIN && candidate != NO_POSITION && candidate >= oldest &&
                          candidate < pos;
           ++chain) {
        std::size_t length = 0;
        while (length < longest && text[candidate + length] == text[pos + length]) ++length;
        if (length > bestLength) {
          bestLength = length;
          bestFrom = candidate;
          if (length == longest) break;
        }
        const std::size_t next = previous[candidate % WINDOW_SIZE];
        if (next >= candidate) break;  // the slot has been reused by a later position
        candidate = next;
      }
    }
    std::size_t step = 1;
    if (bestLength >= static_cast<std::size_t>(MIN_MATCH)) {
      writer.reference(static_cast<unsigned>(bestFrom % WINDOW_SIZE),
                       static_cast<unsigned>(bestLength));
      step = bestLength;
    } else {
      writer.literal(text[pos]);
    }
    for (std::size_t i = 0; i < step; ++i) insert(pos + i);
    pos += step;
  }
  return out;
}

}  // namespace torvex::test
