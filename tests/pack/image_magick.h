// ImageMagick's convert, which the picture tests use as a picture editor.
#pragma once

#include <cstdio>
#include <string>

namespace torvex::test {

// The full path of ImageMagick's convert, or empty.
inline std::string convertProgram() {
  std::FILE* pipe = popen("command -v convert 2>/dev/null", "r");
  if (pipe == nullptr) return {};
  char line[4096] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  std::string path = got ? line : "";
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  return path;
}

}  // namespace torvex::test
