// Expansion of an input pattern: the directory part names where to look, the name part
// holds the wildcards * (any run of characters) and ? (exactly one).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace torvex {

// Letter case is ignored (ASCII). A pattern with a '.' in it is matched in two halves,
// split at the last '.' of the pattern and of the name; an extension pattern of "*" also
// matches a name without one, so "*.*" matches every name.
bool matchesPattern(std::string_view name, std::string_view pattern);

// The names (without directory) of the regular, non-hidden files that match the pattern,
// in byte order. The directory is read once, now, so that files written into it later are
// never met. Empty when nothing matches or the directory cannot be read.
std::vector<std::string> findMatches(Host& host, std::string_view pattern);

}  // namespace torvex
