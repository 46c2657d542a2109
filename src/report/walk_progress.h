// How a walk over archive entries or sequence members shows on the console: a ">" mark for
// every 12 items passed over, Ctrl-C polled after each one, and the line of marks ended.
#pragma once

#include "common/walk.h"
#include "report/messages.h"

namespace torvex {

// One progress mark is printed per this many items passed over.
inline constexpr int SKIP_MARK_INTERVAL = 12;

class ConsoleWalkProgress : public WalkObserver {
 public:
  explicit ConsoleWalkProgress(Console& console) : console_(console) {}
  void passed(int count) override {
    if (count % SKIP_MARK_INTERVAL == 0) printMessage(console_, MSG_PROGRESS);
  }
  bool stopRequested() override { return console_.breakRequested(); }

 private:
  Console& console_;
};

// Ends what the walk printed: MSG_ABORTED when it was stopped by Ctrl-C, else the line of
// marks, when there is one, with MSG_NEWLINE.
inline void endWalkLine(Console& console, const SeekResult& result) {
  if (result.end == SeekEnd::stopped) {
    printMessage(console, MSG_ABORTED);
  } else if (result.passed >= SKIP_MARK_INTERVAL) {
    printMessage(console, MSG_NEWLINE);
  }
}

}  // namespace torvex
