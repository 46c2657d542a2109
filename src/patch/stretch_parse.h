// The differ's second look: a stretch of the new file its first walk left to bytes carried
// in the patch and short copies (a recoded piece of a file, say) described again, at the
// least cost in patch bytes it finds, from short runs of the original around the stretch's
// old place and of the new file before it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "patch/bps.h"

namespace torvex {

// The bytes equal from a and b onwards, at most limit, compared a word at a time.
std::size_t commonForward(const uint8_t* a, const uint8_t* b, std::size_t limit);

// Takes the differ's actions in order and hands on the same file, each stretch of
// targetReads and short copies re-described where that costs fewer bytes; the copies
// around the stretch pass as they are. Memory: the largest stretch's parse (a few dozen
// bytes per byte of it, at most STRETCH_BYTES of them) and its tables, flat.
class StretchParser {
 public:
  // Takes the next action; false stops the parser.
  using Emit = std::function<bool(const BpsAction& action)>;

  StretchParser(std::span<const uint8_t> source, std::span<const uint8_t> target, const Emit& emit)
      : source_(source), target_(target), emit_(emit) {}

  // False once the consumer stopped it.
  bool add(const BpsAction& action);
  // Ends the last stretch; false once the consumer stopped it.
  bool finish();

  static constexpr std::size_t STRETCH_BYTES = std::size_t{512} << 10;

 private:
  bool close(const BpsAction* next);
  bool pass(const BpsAction& action);
  bool passHeld();

  std::span<const uint8_t> source_;
  std::span<const uint8_t> target_;
  const Emit& emit_;
  uint64_t described_ = 0;    // the new file's bytes taken so far
  uint64_t sourceEnd_ = 0;    // where the last source copy passed on ended, as the writer counts
  uint64_t targetEnd_ = 0;    // the same for target copies
  uint64_t stretchAt_ = 0;    // where the held stretch begins
  uint64_t carried_ = 0;      // bytes of the held stretch's targetReads
  std::size_t literals_ = 0;  // and their number
  std::vector<BpsAction> held_;
};

}  // namespace torvex
