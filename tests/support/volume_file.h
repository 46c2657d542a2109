// A file read back from an image's volume by the project's own reader, for the disc tests.
#pragma once

#include <string>

#include "disc/sector_reader.h"

namespace torvex::test {

// A file of the volume on the image's sectors (a data track), as the project's reader reads
// it; a test failure, and nothing, when the volume cannot be read or has no such path.
std::string volumeFileOf(const std::string& image, ImageMode mode, const std::string& path);

}  // namespace torvex::test
