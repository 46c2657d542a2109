// Buffered binary files over the host. Reading and writing go through large buffers, so a
// byte or a row costs a copy, not a system call; positions are kept here and handed to the
// host with every transfer, so a seek never costs a system call either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"

namespace torvex {

class InputFile {
 public:
  static constexpr std::size_t BUFFER_SIZE = 128 * 1024;

  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() { close(); }

  // False when the file cannot be opened, or its buffer cannot be had (noMemory() then
  // tells, and the file is not opened at all).
  bool open(Host& host, const std::string& path);
  bool isOpen() const { return fd_ != -1; }
  bool noMemory() const { return noMemory_; }
  void close();
  // The host's descriptor (-1 when not open), for a copy from this file to another that the
  // host makes itself (OutputFile::copyFrom).
  int descriptor() const { return fd_; }

  // Bytes copied into dst: fewer than size only at the end of the file or on a read error,
  // which are not told apart. Once met, the end costs no host call until the next seek.
  std::size_t read(void* dst, std::size_t size);
  // The next byte, or -1 at the end of the file.
  int getByte() {
    if (cursor_ < end_) return buffer_[cursor_++];
    return refillAndGetByte();
  }
  // The bytes buffered from the current position on, at least one unless the file is at
  // its end; advance() then consumes some of them.
  const uint8_t* peek(std::size_t& available) {
    if (cursor_ >= end_) refill();
    available = end_ - cursor_;
    return buffer_ ? buffer_.get() + cursor_ : nullptr;
  }
  void advance(std::size_t count) { cursor_ += count; }
  // True when a read has met the end of the file at or before the current position, so
  // that reading here gives nothing. Such reads cost no system call; a read error is not
  // remembered, and the next read asks the medium again.
  bool atEnd() const { return knownEnd_ >= 0 && position() >= knownEnd_; }

  // False (position unchanged) for a target before the start of the file. A position past
  // the end is allowed; reads there find the end of the file.
  bool seekAbsolute(int64_t position);
  bool seekRelative(int64_t delta) { return seekAbsolute(position() + delta); }
  int64_t position() const { return bufferStart_ + static_cast<int64_t>(cursor_); }

 private:
  bool refill();
  int refillAndGetByte();
  int64_t readAt(uint8_t* target, std::size_t size, int64_t offset);

  Host* host_ = nullptr;
  int fd_ = -1;
  std::unique_ptr<uint8_t[]> buffer_;
  std::size_t cursor_ = 0;    // next byte in buffer_
  std::size_t end_ = 0;       // bytes valid in buffer_
  int64_t bufferStart_ = 0;   // file offset of buffer_[0]
  int64_t knownEnd_ = -1;     // where a read found the end of the file; -1: not yet met
  bool noMemory_ = false;
};

class OutputFile {
 public:
  static constexpr std::size_t BUFFER_SIZE = 256 * 1024;
  // Blocks of this size or more are handed to the host at once, from the caller's memory
  // (after what is buffered): copying them would cost more than the call.
  static constexpr std::size_t DIRECT_WRITE_SIZE = 32 * 1024;

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { close(); }

  // An output: created, or truncated when it exists.
  bool create(Host& host, const std::string& path);
  // A work file: created fresh, never through a link (see Host::createWork).
  bool createWork(Host& host, const std::string& path, bool ownerOnly);
  // A work file under a name of this run's own (see Host::createUniqueWork); path receives it.
  bool createUniqueWork(Host& host, const std::string& base, const std::string& extension, bool ownerOnly,
                        std::string& path);
  bool isOpen() const { return fd_ != -1; }
  // True when the last create failed for want of the buffer (no file was created then).
  bool noMemory() const { return noMemory_; }

  // Bytes accepted: size, or fewer once the medium has refused data. Data may reach the
  // file later; a refusal then shows at a later write or at close(). A write shorter than
  // DIRECT_WRITE_SIZE that goes on where the last one ended and fits in the buffer is a
  // copy, nothing more.
  std::size_t write(const void* data, std::size_t size) {
    if (size != 0 && size <= appendRoom_ && size < DIRECT_WRITE_SIZE) {
      std::memcpy(appendAt_, data, size);
      appended(size);
      return size;
    }
    return writeSlow(data, size);
  }
  // Appending straight into the buffer: at least `wanted` bytes (at most BUFFER_SIZE) from
  // the current position, `room` in all, that the caller may fill and then hand over with
  // appended(count), count at most room; bytes behind those are not written. Null once the
  // medium has refused data (as a write would then accept nothing).
  uint8_t* appendSpace(std::size_t wanted, std::size_t& room);
  void appended(std::size_t count) {
    appendAt_ += count;
    appendRoom_ -= count;
    position_ += static_cast<int64_t>(count);
    dirtyTo_ = position_;
  }
  // Copies size bytes of source, from its offset `from` on, to the current position, once
  // what is buffered has gone out: by the host (Host::copyAt), without the bytes passing
  // through here where the system copies between files. Bytes copied: size, or fewer when
  // source ends first or the medium refuses data (failed() then tells).
  int64_t copyFrom(InputFile& source, int64_t from, int64_t size);
  // False (position unchanged) for a target before the start of the file. Writing past the
  // end leaves a gap that reads as zeros.
  bool seekAbsolute(int64_t position);
  bool seekRelative(int64_t delta) { return seekAbsolute(position_ + delta); }
  int64_t position() const { return position_; }

  // Writes out what is buffered and closes. False when any byte written since create could
  // not be stored. Closing a file that is not open returns true.
  bool close();
  bool failed() const { return failed_; }

 private:
  bool open(Host& host, const std::function<int()>& createFile);
  std::size_t writeSlow(const void* data, std::size_t size);
  std::size_t writeUnbuffered(const void* data, std::size_t size);
  // Makes the next write an append when it can be one (see appendRoom_).
  void settleAppend();
  bool flush();
  bool writeThrough(const uint8_t* data, std::size_t size, int64_t offset);
  bool gapIsUnwritten(int64_t from, int64_t to) const;
  void noteWritten(int64_t from, int64_t to);

  Host* host_ = nullptr;
  int fd_ = -1;
  bool failed_ = false;
  bool noMemory_ = false;
  int64_t position_ = 0;
  // The buffer stands for the file bytes [windowStart_, windowStart_ + BUFFER_SIZE); of
  // those, [dirtyFrom_, dirtyTo_) wait to be written. A gap that a write leaves inside that
  // range lies where nothing has been written yet and is zeroed in the buffer, so it
  // writes out as the zeros a reader would see there anyway.
  std::unique_ptr<uint8_t[]> buffer_;
  int64_t windowStart_ = 0;
  int64_t dirtyFrom_ = 0;
  int64_t dirtyTo_ = 0;
  // While the position is the end of the buffered bytes (or nothing is buffered) and the
  // file takes data: the buffer byte at the position and the room behind it in the window.
  // Otherwise 0, and every write takes the slow path.
  uint8_t* appendAt_ = nullptr;
  std::size_t appendRoom_ = 0;
  // File ranges already handed to the host, merged; a gap may not cover any of them.
  std::vector<std::pair<int64_t, int64_t>> written_;
};

}  // namespace torvex
