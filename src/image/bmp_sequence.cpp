#include "image/bmp_sequence.h"

namespace torvex {

int convertBmpSequence(RunContext&, const std::string&, int) { return 0; }

}  // namespace torvex
