#include "platform/quiet_thread.h"

#include <signal.h>

#include <utility>

namespace torvex {

std::thread startQuietThread(std::function<void()> body) {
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

}  // namespace torvex
