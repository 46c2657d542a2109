#include "patch/ppf.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/buffer.h"

namespace torvex {

namespace {

constexpr uint8_t MAGIC[5] = {'P', 'P', 'F', '3', '0'};
constexpr uint8_t ENCODING = 2;  // PPF 3's number for itself
// Magic, encoding, description, image type, block check, undo data, a byte unused.
constexpr std::size_t HEADER_SIZE = 5 + 1 + PPF_DESCRIPTION_SIZE + 4;
constexpr std::size_t IMAGE_AT = 56;
constexpr std::size_t BLOCK_CHECK_AT = 57;
constexpr std::size_t UNDO_AT = 58;
// A record: the offset (64 bits, little-endian), the count, then its bytes.
constexpr std::size_t RECORD_HEAD = 9;
// A FILE_ID.DIZ text some tools append: its two marks around it and its length (16 bits).
constexpr std::string_view DIZ_BEGIN = "@BEGIN_FILE_ID.DIZ";
constexpr std::string_view DIZ_END = "@END_FILE_ID.DIZ";
// Changed bytes gathered before they are written over the copy of the original.
constexpr std::size_t APPLY_CHUNK = 256 * 1024;

uint64_t loadLe64(const uint8_t* p) {
  uint64_t value = 0;
  for (int k = 7; k >= 0; --k) value = value << 8 | p[k];
  return value;
}

bool holds(std::span<const uint8_t> patch, uint64_t at, std::string_view text) {
  return at <= patch.size() && text.size() <= patch.size() - at &&
         std::memcmp(patch.data() + at, text.data(), text.size()) == 0;
}

// Where the records end: before a FILE_ID.DIZ whose marks and length agree, else at the end.
uint64_t recordsEnd(std::span<const uint8_t> patch, uint64_t start) {
  const uint64_t size = patch.size();
  const uint64_t around = DIZ_BEGIN.size() + DIZ_END.size() + 2;
  if (size < start + around || !holds(patch, size - 2 - DIZ_END.size(), DIZ_END)) return size;
  const uint64_t length = patch[size - 2] | uint64_t{patch[size - 1]} << 8;
  if (length > size - start - around) return size;
  const uint64_t begin = size - around - length;
  return holds(patch, begin, DIZ_BEGIN) ? begin : size;
}

// Each record, checked inside the patch and the original's size, to step(offset, bytes,
// undo) in the patch's order.
template <typename Step>
PatchFault walkRecords(std::span<const uint8_t> patch, const PpfHeader& header, uint64_t size, Step&& step) {
  for (uint64_t pos = header.recordsStart; pos < header.recordsEnd;) {
    const uint64_t at = pos;
    const auto fail = [at](PatchError error) { return PatchFault{.error = error, .at = at}; };
    if (header.recordsEnd - pos < RECORD_HEAD) return fail(PatchError::cut);
    const uint64_t offset = loadLe64(patch.data() + pos);
    const std::size_t count = patch[pos + 8];
    pos += RECORD_HEAD;
    if (count == 0) return fail(PatchError::emptyRecord);
    const uint64_t carried = header.undo ? 2 * count : count;
    if (header.recordsEnd - pos < carried) return fail(PatchError::cut);
    if (offset > size || count > size - offset) return fail(PatchError::writePastTarget);
    const std::span<const uint8_t> bytes = patch.subspan(pos, count);
    const std::span<const uint8_t> undo = header.undo ? patch.subspan(pos + count, count) : bytes.first(0);
    pos += carried;
    if (PatchFault fault = step(offset, bytes, undo); !fault.ok()) return fault;
  }
  return {};
}

// Changed bytes gathered while records follow each other, written in one call.
class RecordWriter {
 public:
  explicit RecordWriter(const PatchTarget& target) : target_(target) {}
  bool allocate() { return buffer_.allocate(APPLY_CHUNK); }

  PatchError put(uint64_t offset, std::span<const uint8_t> bytes) {
    if (fill_ == 0 || offset != start_ + fill_ || fill_ + bytes.size() > APPLY_CHUNK) {
      if (const PatchError error = flush(); error != PatchError::none) return error;
      start_ = offset;
    }
    std::memcpy(buffer_.data() + fill_, bytes.data(), bytes.size());
    fill_ += bytes.size();
    return PatchError::none;
  }

  PatchError flush() {
    if (fill_ != 0 && !target_.write(start_, {buffer_.data(), fill_})) return PatchError::targetUnwritten;
    fill_ = 0;
    return PatchError::none;
  }

  // The original copied whole, through the buffer.
  PatchError copy(const PatchSource& source) {
    for (uint64_t at = 0; at < source.size;) {
      const auto n = static_cast<std::size_t>(std::min<uint64_t>(source.size - at, APPLY_CHUNK));
      if (!source.read(at, {buffer_.data(), n})) return PatchError::sourceUnread;
      if (!target_.write(at, {buffer_.data(), n})) return PatchError::targetUnwritten;
      at += n;
    }
    return PatchError::none;
  }

 private:
  const PatchTarget& target_;
  Bytes buffer_;
  uint64_t start_ = 0;
  std::size_t fill_ = 0;
};

// The block check and every record's undo bytes against the original.
PatchFault checkOriginal(std::span<const uint8_t> patch, const PpfHeader& header, const PatchSource& source) {
  Bytes found;
  if (!found.allocate(PPF_BLOCK_CHECK_SIZE)) return {.error = PatchError::noMemory};
  if (!header.blockCheck.empty()) {
    const uint64_t at = ppfBlockCheckOffset(header.image);
    if (source.size < at + PPF_BLOCK_CHECK_SIZE) return {.error = PatchError::blockCheck, .target = at};
    if (!source.read(at, {found.data(), PPF_BLOCK_CHECK_SIZE})) return {.error = PatchError::sourceUnread};
    if (std::memcmp(found.data(), header.blockCheck.data(), PPF_BLOCK_CHECK_SIZE) != 0) {
      return {.error = PatchError::blockCheck, .target = at};
    }
  }
  if (!header.undo) return {};
  return walkRecords(patch, header, source.size,
                     [&](uint64_t offset, std::span<const uint8_t>, std::span<const uint8_t> undo) -> PatchFault {
                       if (!source.read(offset, {found.data(), undo.size()})) return {.error = PatchError::sourceUnread};
                       if (std::memcmp(found.data(), undo.data(), undo.size()) == 0) return {};
                       return {.error = PatchError::undoMismatch, .target = offset};
                     });
}

}  // namespace

uint64_t ppfBlockCheckOffset(PpfImage image) { return image == PpfImage::gi ? 0x80A0 : 0x9320; }

PpfWriter::PpfWriter(PatchSink sink, const PpfOptions& options, uint64_t sourceSize, uint64_t targetSize)
    : output_(std::move(sink)), size_(sourceSize) {
  if (sourceSize != targetSize) {
    fail(PatchError::sizeChange);
    return;
  }
  if (options.description.size() > PPF_DESCRIPTION_SIZE) {
    fail(PatchError::descriptionTooLong);
    return;
  }
  if (!options.blockCheck.empty() && options.blockCheck.size() != PPF_BLOCK_CHECK_SIZE) {
    fail(PatchError::blockCheckSize);
    return;
  }
  uint8_t head[HEADER_SIZE] = {};
  std::memcpy(head, MAGIC, sizeof MAGIC);
  head[5] = ENCODING;
  std::memset(head + 6, ' ', PPF_DESCRIPTION_SIZE);
  if (!options.description.empty()) std::memcpy(head + 6, options.description.data(), options.description.size());
  head[IMAGE_AT] = static_cast<uint8_t>(options.image);
  head[BLOCK_CHECK_AT] = options.blockCheck.empty() ? 0 : 1;
  head[UNDO_AT] = 0;
  output_.put(head);
  output_.put(options.blockCheck);
  if (output_.failed()) fail(output_.noMemory() ? PatchError::noMemory : PatchError::sinkRefused);
}

bool PpfWriter::fail(PatchError error) {
  if (fault_.ok()) fault_.error = error;
  return false;
}

bool PpfWriter::change(uint64_t offset, std::span<const uint8_t> bytes) {
  if (!fault_.ok()) return false;
  if (offset > size_ || bytes.size() > size_ - offset) {
    fault_.at = offset;
    return fail(PatchError::writePastTarget);
  }
  while (!bytes.empty()) {
    const std::size_t count = std::min(bytes.size(), PPF_RECORD_BYTES);
    uint8_t head[RECORD_HEAD];
    for (int k = 0; k < 8; ++k) head[k] = static_cast<uint8_t>(offset >> (8 * k));
    head[8] = static_cast<uint8_t>(count);
    output_.put(head);
    output_.put(bytes.first(count));
    offset += count;
    bytes = bytes.subspan(count);
  }
  if (!output_.failed()) return true;
  return fail(output_.noMemory() ? PatchError::noMemory : PatchError::sinkRefused);
}

bool PpfWriter::finish() {
  if (!fault_.ok()) return false;
  return output_.flush() || fail(PatchError::sinkRefused);
}

PatchFault readPpfHeader(std::span<const uint8_t> patch, PpfHeader& header) {
  if (patch.size() < 3 || std::memcmp(patch.data(), MAGIC, 3) != 0) return {.error = PatchError::notAPatch};
  if (patch.size() < sizeof MAGIC) return {.error = PatchError::cut, .at = patch.size()};
  if (std::memcmp(patch.data(), MAGIC, sizeof MAGIC) != 0) {
    const bool older = holds(patch, 0, "PPF10") || holds(patch, 0, "PPF20");
    return {.error = older ? PatchError::otherPpfVersion : PatchError::notAPatch};
  }
  if (patch.size() < HEADER_SIZE) return {.error = PatchError::cut, .at = patch.size()};
  const std::pair<std::size_t, uint8_t> allowed[] = {{5, ENCODING}, {IMAGE_AT, 1}, {BLOCK_CHECK_AT, 1}, {UNDO_AT, 1}};
  for (const auto& [at, most] : allowed) {
    const bool bad = at == 5 ? patch[at] != most : patch[at] > most;
    if (bad) return {.error = PatchError::badHeader, .at = at, .foundSize = patch[at]};
  }
  header.description = patch.subspan(6, PPF_DESCRIPTION_SIZE);
  header.image = static_cast<PpfImage>(patch[IMAGE_AT]);
  header.undo = patch[UNDO_AT] != 0;
  header.recordsStart = HEADER_SIZE;
  if (patch[BLOCK_CHECK_AT] != 0) {
    if (patch.size() < HEADER_SIZE + PPF_BLOCK_CHECK_SIZE) return {.error = PatchError::cut, .at = patch.size()};
    header.blockCheck = patch.subspan(HEADER_SIZE, PPF_BLOCK_CHECK_SIZE);
    header.recordsStart += PPF_BLOCK_CHECK_SIZE;
  }
  header.recordsEnd = recordsEnd(patch, header.recordsStart);
  return {};
}

PatchFault applyPpf(std::span<const uint8_t> patch, const PatchSource& source, const PatchTarget& target) {
  PpfHeader header;
  if (PatchFault fault = readPpfHeader(patch, header); !fault.ok()) return fault;
  const auto noStep = [](uint64_t, std::span<const uint8_t>, std::span<const uint8_t>) { return PatchFault{}; };
  if (PatchFault fault = walkRecords(patch, header, source.size, noStep); !fault.ok()) return fault;
  if (PatchFault fault = checkOriginal(patch, header, source); !fault.ok()) return fault;
  RecordWriter writer(target);
  if (!writer.allocate()) return {.error = PatchError::noMemory};
  if (const PatchError error = writer.copy(source); error != PatchError::none) return {.error = error};
  const auto step = [&writer](uint64_t offset, std::span<const uint8_t> bytes, std::span<const uint8_t>) {
    return PatchFault{.error = writer.put(offset, bytes)};
  };
  if (PatchFault fault = walkRecords(patch, header, source.size, step); !fault.ok()) return fault;
  if (const PatchError error = writer.flush(); error != PatchError::none) return {.error = error};
  return {};
}

}  // namespace torvex
