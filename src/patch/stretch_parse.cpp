#include "patch/stretch_parse.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <optional>

namespace torvex {

namespace {

// A copy this long ends a stretch: what lies between two of them is parsed again.
constexpr uint64_t LONG_COPY = 256;
// The shortest copy looked for: among bytes carried, one of 4 saves a byte when its offset
// is near.
constexpr std::size_t MIN_COPY = 4;
// Copies up to this long are weighed at every length (a shorter one may leave room for a
// better one after it); longer ones at their whole length only.
constexpr std::size_t EVERY_LENGTH = 36;
// A copy this long is taken as it is, and the bytes it covers are not searched.
constexpr std::size_t NICE = 256;
// Bytes of the original searched either side of the stretch's likely old place, and bytes
// of the new file before it searched for its own repeats: more for a longer stretch, within
// these bounds, so that the many small stretches of a file edited all over cost little.
constexpr uint64_t SOURCE_REACH = 64 << 10;
constexpr uint64_t TARGET_REACH = 1 << 20;
constexpr uint64_t SMALLEST_REACH = 4 << 10;
// A stretch carrying fewer bytes than this is left as the walk found it; so is one carrying
// more than SURELY_PARSED with fewer copies of the walk's than one for every COPY_EVERY of
// its bytes: new bytes, most likely, where each byte's search would wait on memory for
// nothing (a file of new data between short copies took twice as long).
constexpr uint64_t FEWEST_CARRIED = 16;
constexpr uint64_t SURELY_PARSED = 64 << 10;
constexpr uint64_t COPY_EVERY = 4 << 10;
constexpr int CHAIN_DEPTH = 48;
constexpr uint32_t NONE = UINT32_MAX;

// Bytes of one of the format's numbers, spelled as the writer spells it.
uint32_t numberSize(uint64_t value) {
  uint32_t size = 0;
  for (;;) {
    ++size;
    value >>= 7;
    if (value == 0) return size;
    --value;
  }
}

uint32_t commandSize(uint64_t length, BpsCommand command) {
  return numberSize(((length - 1) << 2) | static_cast<uint64_t>(command));
}

uint32_t offsetSize(uint64_t relative, uint64_t offset) {
  const uint64_t distance = offset < relative ? relative - offset : offset - relative;
  return numberSize(distance << 1);
}

uint32_t keyOf(const uint8_t* p) {
  uint32_t x = 0;
  std::memcpy(&x, p, 4);
  return x * 0x9E3779B1u;
}

// Positions of one file by their first 4 bytes, the last one put first.
struct Chains {
  std::vector<uint32_t> head;
  std::vector<uint32_t> previous;  // by position minus base
  uint64_t base = 0;
  int shift = 32;

  void reserve(uint64_t from, uint64_t count) {
    base = from;
    const std::size_t slots = std::bit_ceil(std::clamp<std::size_t>(count, 256, std::size_t{1} << 18));
    shift = 32 - std::countr_zero(slots);
    head.assign(slots, NONE);
    previous.assign(count, NONE);
  }
  void put(const uint8_t* bytes, uint64_t at) {
    uint32_t& slot = head[keyOf(bytes + at) >> shift];
    previous[at - base] = slot;
    slot = static_cast<uint32_t>(at - base);
  }
};

// One way to reach a byte of the stretch: its cost in patch bytes, the step that came
// last (a byte carried when `carried`), and where the writer's two relative offsets stand.
struct Node {
  uint32_t cost = NONE;
  uint32_t previous = 0;  // the byte of the stretch the step starts at
  uint32_t run = 0;       // bytes carried in a row, ending here
  uint8_t previousSlot = 0;
  BpsCommand command = BpsCommand::targetRead;
  uint64_t from = 0;
  uint64_t sourceEnd = 0;
  uint64_t targetEnd = 0;
};

// A copy found from one byte: the cheapest at each length up to EVERY_LENGTH and the longest.
struct Found {
  struct Copy {
    BpsCommand command = BpsCommand::sourceCopy;
    uint64_t from = 0;
    std::size_t length = 0;
    uint32_t cost = NONE;  // its offset's bytes from the cheapest way here
  };
  std::array<Copy, EVERY_LENGTH + 1> atLength{};
  Copy longest{};

  void offer(const Copy& copy) {
    const std::size_t k = std::min(copy.length, EVERY_LENGTH);
    if (copy.cost < atLength[k].cost) atLength[k] = copy;
    if (copy.length > longest.length || (copy.length == longest.length && copy.cost < longest.cost)) longest = copy;
  }
};

class Parse {
 public:
  Parse(std::span<const uint8_t> source, std::span<const uint8_t> target, uint64_t at, std::size_t length)
      : source_(source), target_(target), at_(at), length_(length) {}

  // The stretch's cheapest actions found, given the writer's offsets at its start, the
  // source offset of the copy after it (if any) and the copies the walk had found in it.
  std::vector<BpsAction> run(uint64_t sourceEnd, uint64_t targetEnd, std::optional<uint64_t> nextFrom,
                             std::span<const BpsAction> held) {
    index(sourceEnd, nextFrom);
    nodes_.assign(2 * (length_ + 1), Node{});
    nodes_[1] = {.cost = 0, .sourceEnd = sourceEnd, .targetEnd = targetEnd};
    std::size_t heldAt = 0;
    uint64_t heldFrom = at_;
    std::size_t skipTo = 0;
    for (std::size_t i = 0; i < length_; ++i) {
      const uint64_t p = at_ + i;
      carry(i);
      Found found;
      while (heldAt < held.size() && heldFrom + held[heldAt].length <= p) heldFrom += held[heldAt++].length;
      if (heldAt < held.size() && heldFrom == p && held[heldAt].command != BpsCommand::targetRead) {
        offerHeld(held[heldAt], i, found);
      }
      if (i >= skipTo && length_ - i >= MIN_COPY) search(i, found);
      if (found.longest.length >= NICE) skipTo = i + found.longest.length;
      relax(i, found);
      if (p + MIN_COPY <= target_.size()) targetChains_.put(target_.data(), p);
    }
    return steps();
  }

 private:
  // The original's bytes around the stretch's old place (after the copy before it, and
  // before the copy after it) and the new file's bytes before it, in chains.
  void index(uint64_t sourceEnd, std::optional<uint64_t> nextFrom) {
    const uint64_t sourceReach = std::min(SOURCE_REACH, SMALLEST_REACH + length_);
    const uint64_t targetReach = std::min(TARGET_REACH, SMALLEST_REACH + 8 * uint64_t{length_});
    uint64_t from = sourceEnd > sourceReach ? sourceEnd - sourceReach : 0;
    uint64_t to = sourceEnd + length_ + sourceReach;
    if (nextFrom) {
      const uint64_t back = *nextFrom > length_ + sourceReach ? *nextFrom - length_ - sourceReach : 0;
      // One range when the two meet or lie near: the old stretch between them.
      if (back <= to + length_ && *nextFrom + sourceReach >= from) {
        from = std::min(from, back);
        to = std::max(to, *nextFrom + sourceReach);
      } else {
        ranges_.push_back({back, *nextFrom + sourceReach});
      }
    }
    ranges_.push_back({from, to});
    uint64_t count = 0;
    for (auto& [a, b] : ranges_) {
      b = std::min<uint64_t>(b, source_.size() >= MIN_COPY ? source_.size() - MIN_COPY + 1 : 0);
      count += b > a ? b - a : 0;
    }
    sourcePositions_.reserve(count);
    for (const auto& [a, b] : ranges_) {
      for (uint64_t s = a; s < b; ++s) sourcePositions_.push_back(s);
    }
    sourceChains_.reserve(0, count);
    for (uint32_t k = 0; k < count; ++k) {
      uint32_t& slot = sourceChains_.head[keyOf(source_.data() + sourcePositions_[k]) >> sourceChains_.shift];
      sourceChains_.previous[k] = slot;
      slot = k;
    }
    const uint64_t first = at_ > targetReach ? at_ - targetReach : 0;
    targetChains_.reserve(first, at_ + length_ - first);
    for (uint64_t t = first; t < at_ && t + MIN_COPY <= target_.size(); ++t) targetChains_.put(target_.data(), t);
  }

  Node& node(std::size_t i, int slot) { return nodes_[2 * i + static_cast<std::size_t>(slot)]; }
  const Node& cheapest(std::size_t i) {
    return node(i, 0).cost <= node(i, 1).cost ? node(i, 0) : node(i, 1);
  }

  // The byte at i carried, after bytes carried or after a copy.
  void carry(std::size_t i) {
    for (int slot = 0; slot < 2; ++slot) {
      const Node& n = node(i, slot);
      if (n.cost == NONE) continue;
      const uint32_t run = slot == 0 ? n.run + 1 : 1;
      const uint32_t header = slot == 0 ? commandSize(run, BpsCommand::targetRead) - commandSize(run - 1, BpsCommand::targetRead)
                                        : commandSize(1, BpsCommand::targetRead);
      Node& to = node(i + 1, 0);
      const uint32_t cost = n.cost + 1 + header;
      if (cost < to.cost) {
        to = n;
        to.cost = cost;
        to.previous = static_cast<uint32_t>(i);
        to.previousSlot = static_cast<uint8_t>(slot);
        to.run = run;
        to.command = BpsCommand::targetRead;
      }
    }
  }

  void offerHeld(const BpsAction& action, std::size_t i, Found& found) {
    const uint64_t p = at_ + i;
    const uint64_t from = action.command == BpsCommand::sourceRead ? p : action.offset;
    const bool fromTarget = action.command == BpsCommand::targetCopy;
    const uint8_t* base = fromTarget ? target_.data() : source_.data();
    const uint64_t room = fromTarget ? target_.size() - from : source_.size() - from;
    const std::size_t length = commonForward(base + from, target_.data() + p, std::min<uint64_t>(room, length_ - i));
    if (length == 0) return;
    found.offer(priced(fromTarget ? BpsCommand::targetCopy : BpsCommand::sourceCopy, from, length, i));
  }

  Found::Copy priced(BpsCommand command, uint64_t from, std::size_t length, std::size_t i) {
    const Node& n = cheapest(i);
    uint32_t cost = 0;
    if (command == BpsCommand::targetCopy) {
      cost = offsetSize(n.targetEnd, from);
    } else if (from != at_ + i) {
      cost = offsetSize(n.sourceEnd, from);
    }
    return {.command = command, .from = from, .length = length, .cost = cost};
  }

  // Copies from byte i of the stretch: of the original around its old place and of the new
  // file before it, MIN_COPY bytes or more.
  void search(std::size_t i, Found& found) {
    const uint64_t p = at_ + i;
    const uint8_t* here = target_.data() + p;
    const std::size_t limit = length_ - i;
    const uint32_t key = keyOf(here);
    int depth = CHAIN_DEPTH;
    for (uint32_t k = sourceChains_.head[key >> sourceChains_.shift]; k != NONE && depth-- > 0;
         k = sourceChains_.previous[k]) {
      const uint64_t s = sourcePositions_[k];
      const std::size_t length = commonForward(source_.data() + s, here, std::min<uint64_t>(source_.size() - s, limit));
      if (length >= MIN_COPY) found.offer(priced(BpsCommand::sourceCopy, s, length, i));
      if (length >= NICE) return;
    }
    depth = CHAIN_DEPTH;
    for (uint32_t k = targetChains_.head[key >> targetChains_.shift]; k != NONE && depth-- > 0;
         k = targetChains_.previous[k]) {
      const uint64_t t = targetChains_.base + k;
      // A copy of the new file's own bytes may run into the bytes it writes.
      const std::size_t length = commonForward(target_.data() + t, here, std::min<uint64_t>(target_.size() - t, limit));
      if (length >= MIN_COPY) found.offer(priced(BpsCommand::targetCopy, t, length, i));
      if (length >= NICE) return;
    }
  }

  // Every copy found from i, at each length worth weighing, from both ways of reaching i.
  void relax(std::size_t i, const Found& found) {
    Found::Copy best{};
    for (std::size_t length = EVERY_LENGTH; length >= MIN_COPY; --length) {
      if (found.atLength[length].cost < best.cost) best = found.atLength[length];
      if (best.cost != NONE) take(i, best, length);
    }
    if (found.longest.length > EVERY_LENGTH) take(i, found.longest, found.longest.length);
    if (found.longest.length > 0 && found.longest.length < MIN_COPY) take(i, found.longest, found.longest.length);
  }

  void take(std::size_t i, const Found::Copy& copy, std::size_t length) {
    const bool read = copy.command == BpsCommand::sourceCopy && copy.from == at_ + i;
    const BpsCommand command = read ? BpsCommand::sourceRead : copy.command;
    for (int slot = 0; slot < 2; ++slot) {
      const Node& n = node(i, slot);
      if (n.cost == NONE) continue;
      uint32_t cost = n.cost + commandSize(length, command);
      Node next = n;
      if (command == BpsCommand::sourceCopy) {
        cost += offsetSize(n.sourceEnd, copy.from);
        next.sourceEnd = copy.from + length;
      } else if (command == BpsCommand::targetCopy) {
        cost += offsetSize(n.targetEnd, copy.from);
        next.targetEnd = copy.from + length;
      }
      Node& to = node(i + length, 1);
      if (cost < to.cost) {
        next.cost = cost;
        next.previous = static_cast<uint32_t>(i);
        next.previousSlot = static_cast<uint8_t>(slot);
        next.run = 0;
        next.command = command;
        next.from = copy.from;
        to = next;
      }
    }
  }

  // The cheapest way to the stretch's end, as actions from its start.
  std::vector<BpsAction> steps() {
    std::vector<BpsAction> reversed;
    std::size_t i = length_;
    int slot = node(i, 0).cost <= node(i, 1).cost ? 0 : 1;
    while (i > 0) {
      const Node& n = node(i, slot);
      const std::size_t start = n.previous;
      if (n.command == BpsCommand::targetRead) {
        if (!reversed.empty() && reversed.back().command == BpsCommand::targetRead) {
          BpsAction& run = reversed.back();
          run.bytes = target_.subspan(at_ + start, run.bytes.size() + (i - start));
          run.length = run.bytes.size();
        } else {
          reversed.push_back({.command = BpsCommand::targetRead, .length = i - start,
                              .bytes = target_.subspan(at_ + start, i - start)});
        }
      } else {
        reversed.push_back({.command = n.command, .length = i - start, .offset = n.from});
      }
      slot = n.previousSlot;
      i = start;
    }
    std::reverse(reversed.begin(), reversed.end());
    return reversed;
  }

  std::span<const uint8_t> source_;
  std::span<const uint8_t> target_;
  uint64_t at_;
  std::size_t length_;
  std::vector<std::pair<uint64_t, uint64_t>> ranges_;
  std::vector<uint64_t> sourcePositions_;
  Chains sourceChains_;
  Chains targetChains_;
  std::vector<Node> nodes_;
};

}  // namespace

std::size_t commonForward(const uint8_t* a, const uint8_t* b, std::size_t limit) {
  std::size_t n = 0;
  // The lowest differing bit of two words read from memory is the first differing byte's
  // where the first byte is the lowest.
  if constexpr (std::endian::native == std::endian::little) {
    while (n + 8 <= limit) {
      uint64_t x = 0;
      uint64_t y = 0;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (x != y) return n + static_cast<std::size_t>(std::countr_zero(x ^ y) / 8);
      n += 8;
    }
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}


bool StretchParser::pass(const BpsAction& action) {
  if (action.command == BpsCommand::sourceCopy) sourceEnd_ = action.offset + action.length;
  if (action.command == BpsCommand::targetCopy) targetEnd_ = action.offset + action.length;
  return emit_(action);
}

bool StretchParser::passHeld() {
  for (const BpsAction& action : held_) {
    if (!pass(action)) return false;
  }
  return true;
}

bool StretchParser::close(const BpsAction* next) {
  if (held_.empty()) return true;
  bool kept = true;
  const bool worth = carried_ >= FEWEST_CARRIED && described_ - stretchAt_ <= STRETCH_BYTES &&
                     (carried_ <= SURELY_PARSED || (held_.size() - literals_) * COPY_EVERY >= carried_);
  if (worth) {
    try {
      const std::optional<uint64_t> nextFrom =
          next == nullptr ? std::nullopt
                          : std::optional<uint64_t>(next->command == BpsCommand::sourceRead ? described_ : next->offset);
      Parse parse(source_, target_, stretchAt_, described_ - stretchAt_);
      const std::vector<BpsAction> actions = parse.run(sourceEnd_, targetEnd_, nextFrom, held_);
      for (const BpsAction& action : actions) {
        if (!pass(action)) return false;
      }
      held_.clear();
    } catch (const std::bad_alloc&) {
      // Without the memory for a second look, the walk's own actions stand.
    }
  }
  if (!held_.empty()) kept = passHeld();
  held_.clear();
  carried_ = 0;
  literals_ = 0;
  return kept;
}

bool StretchParser::add(const BpsAction& action) {
  const uint64_t length = action.command == BpsCommand::targetRead ? action.bytes.size() : action.length;
  if (length == 0) return true;
  if (action.command != BpsCommand::targetRead && length >= LONG_COPY) {
    if (!close(action.command == BpsCommand::targetCopy ? nullptr : &action)) return false;
    described_ += length;
    return pass(action);
  }
  if (held_.empty()) stretchAt_ = described_;
  try {
    held_.push_back(action);
  } catch (const std::bad_alloc&) {
    if (!close(nullptr)) return false;
    described_ += length;
    return pass(action);
  }
  if (action.command == BpsCommand::targetRead) {
    carried_ += length;
    ++literals_;
  }
  described_ += length;
  return described_ - stretchAt_ < STRETCH_BYTES || close(nullptr);
}

bool StretchParser::finish() { return close(nullptr); }

}  // namespace torvex
