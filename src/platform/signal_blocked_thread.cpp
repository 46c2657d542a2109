#include "platform/signal_blocked_thread.h"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <utility>

namespace torvex {

std::thread startSignalBlockedThread(std::function<void()> body) {
  // A new thread starts with the signal mask of the one that makes it.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  struct Restore {
    sigset_t mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{previous};
  return std::thread(std::move(body));
}

bool threadsRunSideBySide() {
#if defined(__linux__)
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return CPU_COUNT(&allowed) > 1;
#endif
  return sysconf(_SC_NPROCESSORS_ONLN) > 1;
}

}  // namespace torvex
