// The memory of the machine the fuzz targets model: a buffer asked for without throwing
// (new (std::nothrow), which is how the tool obtains every buffer whose size a file
// gives) is refused beyond BUFFER_LIMIT bytes, so that huge sizes from damaged headers end
// in the tool's MSG_NO_MEMORY paths at once instead of filling gigabytes for every input.
// Smaller buffers come from the ordinary allocator, so the sanitizers still watch them.
#include <cstddef>
#include <new>

namespace {

constexpr std::size_t BUFFER_LIMIT = std::size_t{32} << 20;

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (size > BUFFER_LIMIT) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (size > BUFFER_LIMIT) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}
