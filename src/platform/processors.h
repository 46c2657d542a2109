// What the process may use of the machine, and where its standard error goes.
#pragma once

namespace torvex {

// The processors the process may run on (its affinity mask where the system has one), at
// least 1.
int processorsAvailable();

// True when standard error is a terminal (a progress line is then worth drawing). On
// Windows: a console window, its terminal escape sequences switched on.
bool standardErrorIsTerminal();

}  // namespace torvex
