// The guards close and remove on every way out, exactly once, and let go when told.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/host_guards.h"
#include "support/memory_host.h"

namespace torvex::fuzz {
namespace {

TEST(HostGuards, DescriptorClosesOnceAndMovesItsDescriptor) {
  MemoryHost host;
  host.addFile("a", "abc");
  {
    Descriptor first(host, host.openRead("a"));
    ASSERT_TRUE(first.isOpen());
    Descriptor second = std::move(first);
    EXPECT_FALSE(first.isOpen());
    EXPECT_TRUE(second.isOpen());
    EXPECT_TRUE(second.close());
    EXPECT_FALSE(second.isOpen());
    EXPECT_TRUE(second.close());  // nothing left to close
  }
  EXPECT_EQ(host.openDescriptors(), 0u);
  EXPECT_EQ(host.badDescriptorCalls, 0);
}

TEST(HostGuards, WorkFileIsRemovedUnlessKeptAlsoWhenAnExceptionLeaves) {
  MemoryHost host;
  host.addFile("w.$$$", "w");
  host.addFile("k.$$$", "k");
  try {
    WorkFileGuard work(host, "w.$$$");
    throw std::runtime_error("out");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(host.isFile("w.$$$"));
  {
    WorkFileGuard kept(host, "k.$$$");
    WorkFileGuard moved = std::move(kept);
    moved.keep();
  }
  EXPECT_TRUE(host.isFile("k.$$$"));
}

}  // namespace
}  // namespace torvex::fuzz
