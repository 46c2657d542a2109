// Hand-written byte vectors (declared in support/harness.h), apart from the harness so that
// the tests built for Windows have them too.
#include <string>

#include "support/harness.h"

namespace torvex::test {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

}  // namespace torvex::test
