// The PNG writer torvex-pack had before libdeflate, kept as the benchmark's yardstick:
// libspng over zlib at its level 1 with its usual matching, indexed rows unfiltered, RGB
// rows under libspng's choice of filter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/png_writer.h"

namespace torvex::bench {

bool encodePngThroughSpng(const PngImage& image, std::vector<uint8_t>& file, std::string& error);

}  // namespace torvex::bench
