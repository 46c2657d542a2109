// The pool gives results back in the order the tasks went in, whatever the number of
// workers (none included) and however long each task takes, and tells what is pending.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/worker_pool.h"

namespace torvex {
namespace {

TEST(WorkerPool, ResultsComeBackInOrderForAnyNumberOfWorkers) {
  for (const int workers : {0, 1, 3, 8}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    WorkerPool<int> pool(workers);
    EXPECT_EQ(pool.workers(), workers);
    constexpr int TASKS = 40;
    for (int k = 0; k < TASKS; ++k) {
      // Earlier tasks take longer, so that later ones finish first where workers run.
      ASSERT_TRUE(pool.submit([k] {
        std::this_thread::sleep_for(std::chrono::microseconds((TASKS - k) * 20));
        return k * k;
      }));
    }
    EXPECT_EQ(pool.pending(), static_cast<std::size_t>(TASKS));
    for (int k = 0; k < TASKS; ++k) {
      int result = -1;
      ASSERT_TRUE(pool.takeOldest(true, result));
      EXPECT_EQ(result, k * k);
    }
    int none = 0;
    EXPECT_FALSE(pool.takeOldest(true, none));
    EXPECT_EQ(pool.pending(), 0u);
  }
}

TEST(WorkerPool, WeightOfWaitingTasksAndTasksNotBegunDroppedAtTheEnd) {
  std::atomic<bool> release{false};
  std::atomic<int> ran{0};
  {
    WorkerPool<int> pool(1);
    // The first task holds the one worker until released; the others wait with their weight.
    ASSERT_TRUE(pool.submit([&] {
      while (!release) std::this_thread::yield();
      return ++ran;
    }, 100));
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(pool.submit([&] { return ++ran; }, 10));
    while (pool.waitingWeight() != 30) std::this_thread::yield();
    int result = 0;
    EXPECT_FALSE(pool.takeOldest(false, result));
    release = true;
    ASSERT_TRUE(pool.takeOldest(true, result));
    EXPECT_EQ(result, 1);
  }
  // The pool is gone: what ran ran whole, and nothing runs after.
  const int seen = ran;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ran, seen);
  EXPECT_LE(seen, 4);
}

}  // namespace
}  // namespace torvex
