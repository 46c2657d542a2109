// Arrays whose memory is obtained without throwing: a failed allocation is
// an answer the caller reports, never an abort.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace torvex {

template <typename T>
class Array {
 public:
  Array() = default;

  // size elements, value-initialised; false (and empty) when the memory cannot be had.
  bool allocate(std::size_t size) {
    data_.reset();
    size_ = 0;
    if (size == 0) return true;
    data_.reset(new (std::nothrow) T[size]());
    if (!data_) return false;
    size_ = size;
    return true;
  }
  // A copy of size elements from source; false when the memory cannot be had.
  bool assign(const T* source, std::size_t size) {
    if (!allocate(size)) return false;
    if (size != 0) std::memcpy(data_.get(), source, size * sizeof(T));
    return true;
  }

  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* begin() { return data_.get(); }
  T* end() { return data_.get() + size_; }
  const T* begin() const { return data_.get(); }
  const T* end() const { return data_.get() + size_; }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0;
};

using Bytes = Array<unsigned char>;

// A read-only view of bytes that the caller keeps.
struct ByteView {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

}  // namespace torvex
