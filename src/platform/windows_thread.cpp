// Threads on Windows. Ctrl-C reaches the process through the console's handler, which the
// system runs on a thread of its own, so a new thread needs no shielding from it.
#include "platform/signal_blocked_thread.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <bit>
#include <utility>

namespace torvex {

std::thread startSignalBlockedThread(std::function<void()> body) { return std::thread(std::move(body)); }

bool threadsRunSideBySide() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return std::popcount(static_cast<unsigned long long>(process)) > 1;
  }
  return GetActiveProcessorCount(ALL_PROCESSOR_GROUPS) > 1;
}

}  // namespace torvex
