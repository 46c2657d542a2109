#include "image/raw_image.h"

namespace torvex {

int convertRawImage(RunContext&, const std::string&, int) { return 0; }

}  // namespace torvex
