// One bounded pool of worker threads for the work torvex-pack spreads over processors:
// tasks go in in order, their results come back in the same order, and the caller bounds
// how much waits by looking at what is pending before it submits more. When not one worker
// can be started (or none is asked for), every task runs on the caller's thread as it is
// submitted, so the results are the same for any number of workers. A task never throws: one
// that can run out of memory catches that and says so in its result.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "platform/signal_blocked_thread.h"

namespace torvex {

template <typename Result>
class WorkerPool {
 public:
  using Task = std::function<Result()>;

  // Starts up to `workers` threads; fewer when the system gives no more, none for 0 or less.
  explicit WorkerPool(int workers) {
    for (int k = 0; k < workers; ++k) {
      try {
        threads_.push_back(startSignalBlockedThread([this] { work(); }));
      } catch (const std::exception&) {
        break;  // as many workers as there are threads to be had
      }
    }
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Waits for the tasks being run; those not begun are dropped.
  ~WorkerPool() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  // Worker threads running (0: tasks run on the caller's thread).
  int workers() const { return static_cast<int>(threads_.size()); }

  // Queues a task with its weight (what it holds while it waits: bytes, say). False when
  // there is no memory to queue it; the task is then not run.
  bool submit(Task task, uint64_t weight = 0) {
    try {
      if (threads_.empty()) {
        Slot slot{std::move(task), weight};
        run(slot);
        done_.push_back(std::move(slot));
        return true;
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        slots_.push_back(Slot{std::move(task), weight});
        waitingWeight_ += weight;
      }
    } catch (const std::exception&) {
      return false;
    }
    work_.notify_one();
    return true;
  }

  // Tasks submitted whose results were not taken back yet.
  std::size_t pending() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return slots_.size() + done_.size();
  }
  // The weight of the tasks not yet begun.
  uint64_t waitingWeight() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return waitingWeight_;
  }

  // The oldest task's result once it is done (waiting for that when `wait`); false when
  // nothing is pending, or the oldest is not done and `wait` is false.
  bool takeOldest(bool wait, Result& result) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!done_.empty()) {
      result = std::move(done_.front().result);
      done_.pop_front();
      return true;
    }
    if (wait) finished_.wait(lock, [&] { return slots_.empty() || slots_.front().done; });
    if (slots_.empty() || !slots_.front().done) return false;
    result = std::move(slots_.front().result);
    slots_.pop_front();
    --firstUntaken_;  // the front was taken, so the first untaken slot lay behind it
    return true;
  }

 private:
  struct Slot {
    Task task;
    uint64_t weight = 0;
    Result result{};
    bool done = false;
  };

  static void run(Slot& slot) {
    slot.result = slot.task();
    slot.task = nullptr;
    slot.done = true;
  }

  // One worker: the oldest task no worker has taken, until stopped. Workers take tasks in
  // order, so the untaken ones are the slots from firstUntaken_ on. Slots of a deque stay
  // where they are while others come and go at its ends, and a slot is taken back only
  // when done.
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stopping_ || firstUntaken_ < slots_.size(); });
      if (stopping_) return;
      Slot* slot = &slots_[firstUntaken_++];
      waitingWeight_ -= slot->weight;
      lock.unlock();
      Result result = slot->task();
      lock.lock();
      slot->result = std::move(result);
      slot->task = nullptr;
      slot->done = true;
      // The caller waits only for the oldest.
      if (slot == &slots_.front()) finished_.notify_all();
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable work_;      // a task queued, or stop
  std::condition_variable finished_;  // a task done
  std::deque<Slot> slots_;            // oldest first, for the workers
  std::deque<Slot> done_;             // run on the caller's thread, oldest first
  std::size_t firstUntaken_ = 0;     // index in slots_ of the oldest task not taken
  uint64_t waitingWeight_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace torvex
