#include "patch/differ.h"

#include <bit>
#include <cstring>

#include "common/buffer.h"
#include "platform/worker_pool.h"
#include "patch/crc32.h"
#include "patch/stretch_parse.h"

namespace torvex {

namespace {

// Bytes a hashed window covers, and the step between the source windows in the table: every
// common run of WINDOW + STRIDE - 1 bytes or more is found, shorter ones where a window of
// them happens to be indexed or they continue the copy before them.
constexpr std::size_t WINDOW = 32;
constexpr std::size_t STRIDE = 32;
// A run on the last copy's diagonal as short as this is worth its command: the copy's
// offset is then as near as the bytes skipped.
constexpr std::size_t MIN_DIAGONAL = 8;
// Within NEAR_REACH bytes after a copy, runs of 8 bytes or more are looked for up to NEAR
// bytes either side of its diagonal: a recoded piece of a file (an LZSS entry re-encoded
// after an edit) shares short runs with its old self, a little shifted.
constexpr std::size_t NEAR = 48;
constexpr std::size_t NEAR_REACH = std::size_t{1} << 20;
// Bytes of the new file between two calls of the progress.
constexpr uint64_t PROGRESS_EVERY = uint64_t{8} << 20;
constexpr uint64_t MULTIPLIER = 0x100000001B3ull;
constexpr uint32_t EMPTY_SLOT = UINT32_MAX;

// MULTIPLIER to the power WINDOW - 1: what the byte leaving a window weighed.
constexpr uint64_t leavingWeight() {
  uint64_t w = 1;
  for (std::size_t k = 1; k < WINDOW; ++k) w *= MULTIPLIER;
  return w;
}
constexpr uint64_t LEAVING = leavingWeight();

// MULTIPLIER to the power 8, by which a lane of 8 bytes is carried past the next.
constexpr uint64_t lanePower() {
  uint64_t w = 1;
  for (std::size_t k = 0; k < 8; ++k) w *= MULTIPLIER;
  return w;
}
constexpr uint64_t LANE = lanePower();

// The same sum of the window's bytes times powers of MULTIPLIER as the walk rolls, taken as
// four lanes of 8 bytes at once: filling the table is mostly this, and one chain of 32
// multiplications would wait on each.
uint64_t windowHash(const uint8_t* p) {
  static_assert(WINDOW == 32);
  uint64_t lane[4] = {};
  for (std::size_t k = 0; k < 8; ++k) {
    for (std::size_t j = 0; j < 4; ++j) lane[j] = lane[j] * MULTIPLIER + p[8 * j + k];
  }
  return ((lane[0] * LANE + lane[1]) * LANE + lane[2]) * LANE + lane[3];
}

// Windows hashed by one task, and the most tasks waiting per worker.
constexpr std::size_t CHUNK = std::size_t{1} << 18;
constexpr std::size_t WAITING_PER_WORKER = 2;

// The slots of CHUNK windows (fewer for the last), or none when the memory cannot be had.
using ChunkSlots = Array<uint32_t>;

// Puts a chunk's windows, from window `first` on, into their slots unless an earlier window
// holds one. The slots lie all over a table larger than the cache: the windows are sorted
// by the part of the table their slots fall in, keeping their order, and each part filled
// in turn while it is in the cache.
void fillInParts(const ChunkSlots& chunk, std::size_t first, Array<uint32_t>& slots, int slotBits,
                 Array<uint32_t>& sorted) {
  constexpr int PART_BITS = 8;
  const int partShift = std::max(0, slotBits - PART_BITS);
  std::size_t start[(1 << PART_BITS) + 1] = {};
  for (const uint32_t slot : chunk) ++start[(slot >> partShift) + 1];
  for (std::size_t part = 1; part <= (1 << PART_BITS); ++part) start[part] += start[part - 1];
  for (std::size_t k = 0; k < chunk.size(); ++k) sorted[start[chunk[k] >> partShift]++] = static_cast<uint32_t>(k);
  for (std::size_t j = 0; j < chunk.size(); ++j) {
    const uint32_t k = sorted[j];
    uint32_t& slot = slots[chunk[k]];
    if (slot == EMPTY_SLOT) slot = static_cast<uint32_t>((first + k) * STRIDE);
  }
}

// The source windows at every STRIDE, by hash; the first window of a hash keeps its slot.
struct WindowTable {
  Array<uint32_t> slots;
  int shift = 64;

  // Chunks of windows hashed by up to `workers` threads, put into the table in order on the
  // caller's: the table is the same for any number of them.
  bool build(std::span<const uint8_t> source, int workers) {
    if (source.size() < WINDOW) return true;
    // Offsets are kept in 32 bits: windows of a source beyond 4 GiB are left out.
    const std::size_t windows = std::min((source.size() - WINDOW) / STRIDE + 1, std::size_t{EMPTY_SLOT} / STRIDE);
    const std::size_t size = std::bit_ceil(windows);
    Array<uint32_t> sorted;
    if (!slots.allocate(size) || !sorted.allocate(std::min(CHUNK, windows))) return false;
    std::memset(slots.data(), 0xFF, size * sizeof(uint32_t));
    shift = 64 - std::countr_zero(size);
    WorkerPool<ChunkSlots> pool(windows > CHUNK ? workers : 0);
    const std::size_t waiting = WAITING_PER_WORKER * static_cast<std::size_t>(std::max(1, pool.workers()));
    std::size_t submitted = 0;
    for (std::size_t filled = 0; filled < windows;) {
      while (submitted < windows && pool.pending() < waiting) {
        const std::size_t first = submitted;
        const std::size_t count = std::min(CHUNK, windows - first);
        if (!pool.submit([this, source, first, count] { return slotsOf(source, first, count); })) return false;
        submitted += count;
      }
      ChunkSlots chunk;
      if (!pool.takeOldest(true, chunk) || chunk.empty()) return false;
      fillInParts(chunk, filled, slots, std::countr_zero(size), sorted);
      filled += chunk.size();
    }
    return true;
  }
  ChunkSlots slotsOf(std::span<const uint8_t> source, std::size_t first, std::size_t count) const {
    ChunkSlots chunk;
    if (!chunk.allocate(count)) return chunk;
    for (std::size_t k = 0; k < count; ++k) {
      chunk[k] = static_cast<uint32_t>(slotOf(windowHash(source.data() + (first + k) * STRIDE)));
    }
    return chunk;
  }
  std::size_t slotOf(uint64_t hash) const {
    return shift >= 64 ? 0 : static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> shift);
  }
  uint32_t find(uint64_t hash) const { return slots.empty() ? EMPTY_SLOT : slots[slotOf(hash)]; }
};

// The walk over the new file: where it stands, the bytes not yet described since the last
// copy, and that copy's diagonal (source offset minus target offset).
class Walk {
 public:
  Walk(std::span<const uint8_t> source, std::span<const uint8_t> target, const WindowTable& table,
       const DiffEmit& emit)
      : source_(source), target_(target), table_(table), emit_(emit) {}

  DiffOutcome run(const DiffProgress& progress) {
    uint64_t nextProgress = PROGRESS_EVERY;
    bool hashed = false;
    uint64_t hash = 0;
    while (at_ < target_.size()) {
      if (progress && at_ >= nextProgress) {
        nextProgress = at_ + PROGRESS_EVERY;
        if (!progress(at_)) return DiffOutcome::stopped;
      }
      if (const std::size_t run = onDiagonal(); run >= MIN_DIAGONAL || (run > 0 && at_ + run == target_.size())) {
        if (!copy(at_ + static_cast<std::size_t>(diagonal_), run)) return DiffOutcome::stopped;
        hashed = false;
        continue;
      }
      if (at_ + WINDOW > target_.size()) {
        ++at_;
        continue;
      }
      if (!hashed) {
        hash = windowHash(target_.data() + at_);
        hashed = true;
      }
      const uint32_t candidate = table_.find(hash);
      if (candidate != EMPTY_SLOT && std::memcmp(source_.data() + candidate, target_.data() + at_, WINDOW) == 0) {
        if (!copyGrown(candidate)) return DiffOutcome::stopped;
        hashed = false;
        continue;
      }
      if (at_ < reachEnd_) {
        if (const std::size_t near = nearCopy(); near != EMPTY_SLOT) {
          if (!copyGrown(near)) return DiffOutcome::stopped;
          hashed = false;
          continue;
        }
      }
      if (at_ + WINDOW < target_.size()) {
        hash = (hash - target_[at_] * LEAVING) * MULTIPLIER + target_[at_ + WINDOW];
      }
      ++at_;
    }
    return emitHeld() && flushLiteral() ? DiffOutcome::done : DiffOutcome::stopped;
  }

 private:
  // Bytes from at_ that equal the source on the last copy's diagonal.
  std::size_t onDiagonal() const {
    const int64_t from = static_cast<int64_t>(at_) + diagonal_;
    if (from < 0 || static_cast<uint64_t>(from) >= source_.size()) return 0;
    const std::size_t s = static_cast<std::size_t>(from);
    return commonForward(source_.data() + s, target_.data() + at_,
                         std::min(source_.size() - s, target_.size() - at_));
  }

  // The source offset near the last copy's diagonal where the longest run of 8 bytes or
  // more from at_ starts, or EMPTY_SLOT.
  std::size_t nearCopy() const {
    if (at_ + 8 > target_.size() || source_.size() < 8) return EMPTY_SLOT;
    uint64_t key = 0;
    std::memcpy(&key, target_.data() + at_, 8);
    const int64_t centre = static_cast<int64_t>(at_) + diagonal_;
    const int64_t last = static_cast<int64_t>(source_.size() - 8);
    std::size_t best = EMPTY_SLOT;
    std::size_t bestLength = 0;
    for (int64_t s = std::max<int64_t>(0, centre - static_cast<int64_t>(NEAR));
         s <= std::min(last, centre + static_cast<int64_t>(NEAR)); ++s) {
      uint64_t x = 0;
      std::memcpy(&x, source_.data() + s, 8);
      if (x != key) continue;
      const std::size_t from = static_cast<std::size_t>(s);
      const std::size_t length = commonForward(source_.data() + from, target_.data() + at_,
                                               std::min(source_.size() - from, target_.size() - at_));
      if (length > bestLength) {
        best = from;
        bestLength = length;
      }
    }
    return best;
  }

  // The window at candidate matched: the copy grown back over the bytes not described yet,
  // and over the copy before it where that one is still held, and forward as far as both
  // agree.
  bool copyGrown(std::size_t from) {
    const std::size_t floor = held_.length != 0 ? held_.at : literal_;
    std::size_t back = 0;
    while (back < from && back < at_ - floor && source_[from - back - 1] == target_[at_ - back - 1]) ++back;
    at_ -= back;
    from -= back;
    if (held_.length != 0 && at_ < held_.at + held_.length) {
      held_.length = at_ - held_.at;
      literal_ = at_;
    }
    const std::size_t length = commonForward(source_.data() + from, target_.data() + at_,
                                             std::min(source_.size() - from, target_.size() - at_));
    return copy(from, length);
  }

  // The copy before is held until the next is found, which may take its end back.
  bool copy(std::size_t from, std::size_t length) {
    const bool continues = held_.length != 0 && literal_ == at_ && held_.at + held_.length == at_ &&
                           held_.from + held_.length == from;
    if (continues) {
      held_.length += length;
    } else {
      if (!emitHeld() || !flushLiteral()) return false;
      held_ = {.from = from, .at = at_, .length = length};
    }
    diagonal_ = static_cast<int64_t>(from) - static_cast<int64_t>(at_);
    at_ += length;
    literal_ = at_;
    reachEnd_ = at_ + NEAR_REACH;
    return true;
  }

  bool emitHeld() {
    if (held_.length == 0) return true;
    const Held h = held_;
    held_ = {};
    return emit_(h.from == h.at ? BpsAction{.command = BpsCommand::sourceRead, .length = h.length}
                                : BpsAction{.command = BpsCommand::sourceCopy, .length = h.length, .offset = h.from});
  }

  bool flushLiteral() {
    if (literal_ == at_) return true;
    const std::span<const uint8_t> bytes = target_.subspan(literal_, at_ - literal_);
    literal_ = at_;
    return emit_({.command = BpsCommand::targetRead, .length = bytes.size(), .bytes = bytes});
  }

  // A copy found and not yet emitted.
  struct Held {
    std::size_t from = 0;
    std::size_t at = 0;
    std::size_t length = 0;
  };

  std::span<const uint8_t> source_;
  std::span<const uint8_t> target_;
  const WindowTable& table_;
  const DiffEmit& emit_;
  std::size_t at_ = 0;
  std::size_t literal_ = 0;
  int64_t diagonal_ = 0;
  Held held_{};
  std::size_t reachEnd_ = NEAR_REACH;  // where the search near the diagonal ends
};

}  // namespace

DiffOutcome diffBytes(std::span<const uint8_t> source, std::span<const uint8_t> target, const DiffEmit& emit,
                      const DiffProgress& progress, int workers) {
  WindowTable table;
  if (!table.build(source, workers)) return DiffOutcome::noMemory;
  StretchParser parser(source, target, emit);
  const DiffEmit parsed = [&parser](const BpsAction& action) { return parser.add(action); };
  Walk walk(source, target, table, parsed);
  const DiffOutcome outcome = walk.run(progress);
  return outcome == DiffOutcome::done && !parser.finish() ? DiffOutcome::stopped : outcome;
}

BpsDiff writeBpsDiff(std::span<const uint8_t> source, std::span<const uint8_t> target, PatchSink sink,
                     const DiffProgress& progress, int workers) {
  BpsWriter writer(std::move(sink), source.size(), target.size());
  // The two files' CRCs are taken while the differ works, where there are workers for them.
  WorkerPool<uint32_t> crcs(workers > 0 ? 2 : 0);
  for (const std::span<const uint8_t> bytes : {source, target}) {
    if (!crcs.submit([bytes] { return crc32(bytes); })) return {.fault = {.error = PatchError::noMemory}};
  }
  const DiffOutcome outcome = diffBytes(
      source, target, [&writer](const BpsAction& action) { return writer.add(action); }, progress, workers);
  if (outcome == DiffOutcome::noMemory) return {.fault = {.error = PatchError::noMemory}};
  uint32_t sourceCrc = 0;
  uint32_t targetCrc = 0;
  crcs.takeOldest(true, sourceCrc);
  crcs.takeOldest(true, targetCrc);
  if (outcome == DiffOutcome::done) writer.finish(sourceCrc, targetCrc);
  return {.fault = writer.fault(),
          .stopped = outcome == DiffOutcome::stopped && writer.fault().ok(),
          .patchSize = writer.patchSize()};
}

}  // namespace torvex
