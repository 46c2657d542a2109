// Every fault of a picture slot has a text of its own, in the one table.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "picture/picture_slot.h"

namespace torvex {
namespace {

// Walks the slot errors and, under the member error, the member faults by their numeric values,
// gathering the texts in a set. A new enumerator is covered only if it lies between the first and
// last ones named here.
TEST(SlotFaultText, EveryFaultHasItsOwnText) {
  std::set<std::string> texts;
  int faults = 0;
  for (int e = static_cast<int>(SlotError::negativeNumber); e <= static_cast<int>(SlotError::member); ++e) {
    SlotFault fault;
    fault.error = static_cast<SlotError>(e);
    fault.index = 3;
    fault.found = 2;
    if (fault.error == SlotError::member) {
      for (int m = static_cast<int>(BmpMemberFault::notThere); m <= static_cast<int>(BmpMemberFault::rowsCut); ++m) {
        fault.memberFault = static_cast<BmpMemberFault>(m);
        fault.member.membersFound = 1;
        texts.insert(slotFaultText(fault));
        ++faults;
      }
      continue;
    }
    texts.insert(slotFaultText(fault));
    ++faults;
  }
  EXPECT_EQ(texts.count(""), 0u);
  // The set drops repeats, so two faults sharing a text would leave it smaller than the count.
  EXPECT_EQ(static_cast<int>(texts.size()), faults);
  EXPECT_EQ(slotFaultText(SlotFault{}), "");
}

}  // namespace
}  // namespace torvex
