// The memory of the machine the conversion targets model. The tool obtains every buffer
// whose size a file gives without throwing (new (std::nothrow)) and reports a refusal, so
// these allocation functions, replaced for the whole program, refuse such a buffer beyond
// BUFFER_LIMIT bytes (huge sizes from damaged headers then end in the tool's MSG_NO_MEMORY
// paths at once, instead of filling gigabytes for every input) and, on request, the n-th
// one of a run. Allowed buffers come from the ordinary allocator, watched by the sanitizers.
#include "buffer_limit.h"

#include <cstddef>
#include <new>

namespace {

// The run's refusal, set by failBufferAt. An allocation function takes no context, so this
// is the one piece of state the targets keep outside a run's records.
struct Refusal {
  int at = 0;
  int count = 0;
};
Refusal refusal;

bool refused(std::size_t size) {
  if (size > torvex::fuzz::BUFFER_LIMIT) return true;
  return refusal.at != 0 && ++refusal.count == refusal.at;
}

}  // namespace

void torvex::fuzz::failBufferAt(int n) { refusal = Refusal{n, 0}; }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (refused(size)) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (refused(size)) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}
