// The walk over items laid one after another in a file (archive entries, the members of a
// BMP sequence) to a numbered one. The walk reads only what locates the next item; whoever
// walks says through a WalkObserver how each item passed over is shown and whether to stop.
#pragma once

#include <cstdint>

namespace torvex {

enum class SeekEnd {
  reached,     // the wanted item is there
  endOfItems,  // no item at the wanted position or before it (`passed` items exist)
  stopped,     // the observer asked to stop
};

struct SeekResult {
  SeekEnd end = SeekEnd::reached;
  int passed = 0;  // items passed over: `index` when reached, the items that exist at the end
};

class WalkObserver {
 public:
  virtual ~WalkObserver() = default;
  // After each item passed over; count is the number passed so far.
  virtual void passed(int count) = 0;
  // After each item passed over: true stops the walk.
  virtual bool stopRequested() = 0;
};

// Walks from the item at `position` to item `index` (a negative index counts as 0).
// itemAt(start, next) looks at the item that begins at `start`: false when there is none,
// else true with `next` where the following one begins (after `start`). On return
// `position` is where the walk stands: the wanted item's start when reached.
template <typename ItemAt>
SeekResult seekItem(int64_t& position, int index, ItemAt&& itemAt, WalkObserver& observer) {
  SeekResult result;
  while (result.passed < index) {
    int64_t next = 0;
    if (!itemAt(position, next)) {
      result.end = SeekEnd::endOfItems;
      return result;
    }
    position = next;
    ++result.passed;
    observer.passed(result.passed);
    if (observer.stopRequested()) {
      result.end = SeekEnd::stopped;
      return result;
    }
  }
  int64_t next = 0;
  if (!itemAt(position, next)) result.end = SeekEnd::endOfItems;
  return result;
}

}  // namespace torvex
