#include "archive/extract.h"

namespace torvex {

int extractArchive(RunContext&, const std::string&) { return 0; }

}  // namespace torvex
