// Threads of the tool's own beside the main one.
#pragma once

#include <functional>
#include <thread>

namespace torvex {

// Starts `body` on a thread that takes no signals: Ctrl-C, and the flag its handler leaves,
// stay with the threads that were there. Throws as std::thread does when no thread can be
// had.
std::thread startSignalBlockedThread(std::function<void()> body);

// True when the process may run on more than one processor, so that a second thread works
// beside the first rather than taking turns with it.
bool threadsRunSideBySide();

}  // namespace torvex
