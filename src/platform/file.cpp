/*
 * Gives buffered reading and writing over a host whose transfers all carry an explicit offset. The
 * reader keeps one block of the file and a cursor in it, and refills when the cursor reaches the
 * end. The writer gathers bytes in a window over part of the file and remembers which ranges have
 * already gone out, so that zeros filled into a gap never overwrite stored data. Once the medium
 * refuses data, the writer stays failed until another file is opened; close() reports it.
 */
#include "platform/file.h"

#include <algorithm>
#include <functional>
#include <cstring>
#include <new>

namespace torvex {

// ---- InputFile ----

bool InputFile::open(Host& host, const std::string& path) {
  close();
  buffer_.reset(new (std::nothrow) uint8_t[BUFFER_SIZE]);
  noMemory_ = !buffer_;
  if (!buffer_) return false;
  fd_ = host.openRead(path);
  if (fd_ == -1) {
    buffer_.reset();
    return false;
  }
  host_ = &host;
  cursor_ = end_ = 0;
  bufferStart_ = 0;
  knownEnd_ = -1;
  return true;
}

void InputFile::close() {
  // host_ is set only after a successful open, so the descriptor check also guards the pointer.
  if (fd_ != -1) host_->closeFile(fd_);
  fd_ = -1;
  buffer_.reset();
  cursor_ = end_ = 0;
  bufferStart_ = 0;
  knownEnd_ = -1;
}

int64_t InputFile::readAt(uint8_t* target, std::size_t size, int64_t offset) {
  // A damaged size may send a reader on byte by byte far past the end: once the end is
  // known, those reads do not reach the medium.
  if (knownEnd_ >= 0 && offset >= knownEnd_) return 0;
  const int64_t got = host_->readAt(fd_, target, size, offset);
  // The offset may lie beyond the real end: reading at 500 in a 100-byte file notes 500. A later
  // read at 100 still reaches the host, gets 0 and lowers the mark to 100.
  if (got == 0) knownEnd_ = offset;
  return got;
}

bool InputFile::refill() {
  if (fd_ == -1) return false;
  // Moving the start by the cursor before zeroing it leaves position() unchanged, even if the read
  // then fails.
  bufferStart_ += static_cast<int64_t>(cursor_);
  cursor_ = end_ = 0;
  const int64_t got = readAt(buffer_.get(), BUFFER_SIZE, bufferStart_);
  if (got <= 0) return false;
  end_ = static_cast<std::size_t>(got);
  return true;
}

int InputFile::refillAndGetByte() {
  if (!refill()) return -1;
  return buffer_[cursor_++];
}

std::size_t InputFile::read(void* dst, std::size_t size) {
  auto* out = static_cast<uint8_t*>(dst);
  std::size_t done = 0;
  while (done < size) {
    if (cursor_ >= end_) {
      const std::size_t left = size - done;
      // With the buffer used up, a request of at least its size gains nothing from passing through
      // it. A file that is not open falls to refill(), which refuses.
      if (left >= BUFFER_SIZE && fd_ != -1) {
        // A large read goes straight to the caller's memory.
        bufferStart_ += static_cast<int64_t>(cursor_);
        cursor_ = end_ = 0;
        const int64_t got = readAt(out + done, left, bufferStart_);
        if (got <= 0) break;
        // The buffer is empty here, so its start alone is the position and moves by what arrived.
        bufferStart_ += got;
        done += static_cast<std::size_t>(got);
        continue;
      }
      if (!refill()) break;
    }
    const std::size_t take = std::min(size - done, end_ - cursor_);
    std::memcpy(out + done, buffer_.get() + cursor_, take);
    cursor_ += take;
    done += take;
  }
  return done;
}

bool InputFile::seekAbsolute(int64_t target) {
  if (target < 0 || fd_ == -1) return false;
  // The end itself counts as inside: with bufferStart_ 1000 and end_ 500, targets 1000 to 1500
  // keep the buffer. At 1500 the cursor equals end_ and the next read refills.
  if (target >= bufferStart_ && target <= bufferStart_ + static_cast<int64_t>(end_)) {
    cursor_ = static_cast<std::size_t>(target - bufferStart_);
  } else {
    bufferStart_ = target;
    cursor_ = end_ = 0;
  }
  return true;
}

// ---- OutputFile ----

bool OutputFile::open(Host& host, const std::function<int()>& createFile) {
  close();
  // The buffer comes first: a shortage of memory leaves no file behind.
  buffer_.reset(new (std::nothrow) uint8_t[BUFFER_SIZE]);
  noMemory_ = !buffer_;
  if (!buffer_) return false;
  const int fd = createFile();
  if (fd == -1) {
    buffer_.reset();
    return false;
  }
  host_ = &host;
  fd_ = fd;
  failed_ = false;
  position_ = windowStart_ = dirtyFrom_ = dirtyTo_ = 0;
  written_.clear();
  settleAppend();
  return true;
}

bool OutputFile::create(Host& host, const std::string& path) {
  return open(host, [&] { return host.createOutput(path); });
}

bool OutputFile::createWork(Host& host, const std::string& path, bool ownerOnly) {
  return open(host, [&] { return host.createWork(path, ownerOnly); });
}

bool OutputFile::createUniqueWork(Host& host, const std::string& base, const std::string& extension,
                                  bool ownerOnly, std::string& path) {
  return open(host, [&] { return host.createUniqueWork(base, extension, ownerOnly, path); });
}

// Must run after each change of position, window or failure state, since the inline write() trusts
// appendAt_ and appendRoom_ without further checks.
void OutputFile::settleAppend() {
  appendAt_ = nullptr;
  appendRoom_ = 0;
  if (fd_ == -1 || failed_) return;
  const auto window = static_cast<int64_t>(BUFFER_SIZE);
  if (dirtyTo_ <= dirtyFrom_) {
    // Nothing buffered: the window may as well begin here.
    windowStart_ = dirtyFrom_ = dirtyTo_ = position_;
  } else if (position_ != dirtyTo_ || position_ >= windowStart_ + window) {
    return;
  }
  appendAt_ = buffer_.get() + (position_ - windowStart_);
  // With the window at 0 and the position at 1000, the room is 262144 - 1000 = 261144 bytes.
  appendRoom_ = static_cast<std::size_t>(windowStart_ + window - position_);
}

bool OutputFile::gapIsUnwritten(int64_t from, int64_t to) const {
  for (const auto& [start, end] : written_) {
    // Half-open ranges: with [0, 100) written, a gap from 100 on is free, while one from 99 on is
    // not.
    if (start < to && from < end) return false;
  }
  return true;
}

void OutputFile::noteWritten(int64_t from, int64_t to) {
  // Writes come in runs (forward, or backward for bottom-up pictures), so the merged list
  // stays a handful of ranges.
  written_.emplace_back(from, to);
  std::sort(written_.begin(), written_.end());
  std::size_t kept = 0;
  for (std::size_t i = 1; i < written_.size(); ++i) {
    // Ranges that merely touch are joined too: [0, 100) and [100, 200) become [0, 200).
    if (written_[i].first <= written_[kept].second) {
      written_[kept].second = std::max(written_[kept].second, written_[i].second);
    } else {
      written_[++kept] = written_[i];
    }
  }
  written_.resize(kept + 1);
}

bool OutputFile::writeThrough(const uint8_t* data, std::size_t size, int64_t offset) {
  const int64_t from = offset;
  while (size > 0) {
    const int64_t put = host_->writeAt(fd_, data, size, offset);
    if (put <= 0) {
      // The part that went out before the refusal is in the file, so it is recorded as well.
      if (offset > from) noteWritten(from, offset);
      failed_ = true;
      return false;
    }
    data += put;
    size -= static_cast<std::size_t>(put);
    offset += put;
  }
  if (offset > from) noteWritten(from, offset);
  return true;
}

bool OutputFile::flush() {
  if (dirtyTo_ <= dirtyFrom_) return !failed_;
  const uint8_t* start = buffer_.get() + (dirtyFrom_ - windowStart_);
  const auto size = static_cast<std::size_t>(dirtyTo_ - dirtyFrom_);
  const bool ok = writeThrough(start, size, dirtyFrom_);
  // The range is emptied even after a failure: those bytes are given up, and failed_ keeps later
  // writes from going on.
  dirtyFrom_ = dirtyTo_ = 0;
  return ok;
}

// Takes the writes that are no plain append: large blocks, writes after a seek, and those that
// overrun the window. Buffered bytes are kept if the new ones fit the same window; otherwise they
// are flushed and the window moves.
std::size_t OutputFile::writeSlow(const void* data, std::size_t size) {
  if (fd_ == -1 || failed_) return 0;
  if (size == 0) return 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  const int64_t from = position_;
  const int64_t to = position_ + static_cast<int64_t>(size);
  const auto window = static_cast<int64_t>(BUFFER_SIZE);

  if (size >= DIRECT_WRITE_SIZE) return writeUnbuffered(data, size);

  bool fits = dirtyTo_ > dirtyFrom_ && from >= windowStart_ && to <= windowStart_ + window;
  if (fits) {
    // A write that touches or overlaps the buffered range leaves no gap and needs no check.
    if (to < dirtyFrom_) fits = gapIsUnwritten(to, dirtyFrom_);
    else if (from > dirtyTo_) fits = gapIsUnwritten(dirtyTo_, from);
  }
  if (fits) {
    // The gap this write leaves between it and the buffered bytes reads as zeros.
    if (to < dirtyFrom_) {
      std::memset(buffer_.get() + (to - windowStart_), 0, static_cast<std::size_t>(dirtyFrom_ - to));
    } else if (from > dirtyTo_) {
      std::memset(buffer_.get() + (dirtyTo_ - windowStart_), 0, static_cast<std::size_t>(from - dirtyTo_));
    }
  } else {
    const bool backward = dirtyTo_ > dirtyFrom_ && to <= dirtyFrom_;
    // Saved now because flush() resets dirtyFrom_ to 0.
    const int64_t previousFrom = dirtyFrom_;
    if (!flush()) {
      settleAppend();
      return 0;
    }
    if (backward) {
      // Rows of a bottom-up picture written from the far end come backward, each perhaps
      // followed by its second copy: end the window where the rows just written began, so
      // that the rows before them, and the copies behind those, land in the buffer too.
      const int64_t end = std::min(previousFrom, from + window);
      // For 3000 bytes at 997000 in front of rows that began at 1000000, the window starts at
      // 1000000 - 262144 = 737856. After a longer jump back, from + window is the smaller end and
      // the window starts at from itself.
      windowStart_ = std::max<int64_t>(0, end - window);
    } else {
      windowStart_ = from;
    }
    // An empty range at from, so that the min and max below yield exactly [from, to) and not a
    // range reaching back to 0.
    dirtyFrom_ = dirtyTo_ = from;
  }
  std::memcpy(buffer_.get() + (from - windowStart_), bytes, size);
  dirtyFrom_ = std::min(dirtyFrom_, from);
  dirtyTo_ = std::max(dirtyTo_, to);
  position_ = to;
  settleAppend();
  return size;
}

std::size_t OutputFile::writeUnbuffered(const void* data, std::size_t size) {
  if (fd_ == -1 || failed_ || size == 0) return 0;
  // Buffered bytes go first: where both cover the same place, the later write has to win.
  if (!flush() || !writeThrough(static_cast<const uint8_t*>(data), size, position_)) {
    settleAppend();
    return 0;
  }
  position_ += static_cast<int64_t>(size);
  settleAppend();
  return size;
}

uint8_t* OutputFile::appendSpace(std::size_t wanted, std::size_t& room) {
  if (appendRoom_ < wanted) {
    // What is buffered goes out, and the window begins again here.
    if (fd_ == -1 || failed_ || !flush()) {
      settleAppend();
      room = 0;
      return nullptr;
    }
    settleAppend();
  }
  room = appendRoom_;
  // After a flush the window starts at the position, so the room is all of BUFFER_SIZE; a larger
  // wish still gets null.
  return appendRoom_ >= wanted ? appendAt_ : nullptr;
}

int64_t OutputFile::copyFrom(InputFile& source, int64_t from, int64_t size) {
  if (fd_ == -1 || failed_ || size <= 0 || !source.isOpen()) return 0;
  if (!flush()) {
    settleAppend();
    return 0;
  }
  // Each call copies at most this much, so that a size_t of any width takes it.
  constexpr int64_t CALL_LIMIT = int64_t{1} << 30;
  const int64_t start = position_;
  int64_t done = 0;
  while (done < size) {
    const auto wanted = static_cast<std::size_t>(std::min(size - done, CALL_LIMIT));
    const int64_t got = host_->copyAt(source.descriptor(), from + done, fd_, start + done, wanted);
    // An error counts as a refusal by the medium, whichever side it came from; 0 just means that
    // the source has ended.
    if (got < 0) failed_ = true;
    if (got <= 0) break;
    done += got;
  }
  // These bytes bypass writeThrough(), so they are recorded here; otherwise a later gap could be
  // zeroed over them.
  if (done > 0) noteWritten(start, start + done);
  position_ = start + done;
  settleAppend();
  return done;
}

bool OutputFile::seekAbsolute(int64_t target) {
  if (target < 0 || fd_ == -1) return false;
  // Buffered bytes stay where they are. The next write decides whether it can join them or has to
  // flush them first.
  position_ = target;
  settleAppend();
  return true;
}

bool OutputFile::close() {
  if (fd_ == -1) return true;
  bool ok = flush();
  // The descriptor is closed even when the flush failed, and an error from closing counts as lost
  // data.
  if (host_->closeFile(fd_) != 0) ok = false;
  fd_ = -1;
  buffer_.reset();
  written_.clear();
  appendAt_ = nullptr;
  appendRoom_ = 0;
  // failed_ outlives the close, so failed() can still be asked afterwards; the next successful
  // open clears it.
  if (!ok) failed_ = true;
  return ok && !failed_;
}

}  // namespace torvex
