#include "archive/entry_decoder.h"

#include <chrono>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <new>

#include "archive/container.h"
#include "platform/signal_blocked_thread.h"

namespace torvex {

namespace {

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

}  // namespace

PieceKind producePiece(EntrySource& source, uint8_t* buffer, std::size_t capacity, DecodedPiece& piece) {
  piece = DecodedPiece{};
  piece.bytes = buffer;
  if (source.finished) return PieceKind::end;
  InputFile& archive = *source.archive;
  std::size_t size = 0;
  if (!source.inEntry) {
    source.entryStart = archive.position();
    ArchiveEntryInfo entry;
    // A damaged size ends the archive as the end of the file does, as in the walk to the
    // first entry.
    if (readEntryAt(archive, source.entryStart, entry) != EntryCheck::ok) {
      source.finished = true;
      return PieceKind::end;
    }
    source.window.reset(new (std::nothrow) uint8_t[WINDOW_SIZE]);
    source.group.reset(source.window ? new (std::nothrow) uint8_t[GROUP_BUFFER_SIZE] : nullptr);
    if (!source.window || !source.group) {
      source.window.reset();
      source.finished = true;
      return PieceKind::noMemory;
    }
    source.packedSize = entry.header.packedSize;
    begin(source.decoder, source.window.get(), source.coded, entry.header.packedSize);
    // The entry is told apart by its first group. An entry without coded data still gets
    // a first piece, empty.
    const int first = hasMore(source.decoder) ? decodeGroup(source.decoder, source.group.get()) : 0;
    std::memcpy(buffer, source.group.get(), static_cast<std::size_t>(first));
    size = static_cast<std::size_t>(first);
    source.inEntry = true;
    piece.entryBegins = true;
    piece.firstGroupSize = first;
  }
  while (hasMore(source.decoder) && capacity - size >= GROUP_BUFFER_SIZE) {
    size += decodeGroups(source.decoder, buffer + size, capacity - size);
  }
  piece.size = size;
  if (!hasMore(source.decoder)) {
    piece.entryEnds = true;
    // A read at the end of the file does not move the archive on, so a file that ends
    // inside the counted data leaves it short of the data's end.
    const int64_t codedStart = source.entryStart + ENTRY_HEADER_SIZE;
    if (archive.position() < codedStart + source.packedSize) piece.codedBytesInFile = archive.position() - codedStart;
    source.inEntry = false;
    source.window.reset();
    source.group.reset();
    // The next entry starts a whole number of sectors after this one, wherever the decoder
    // stopped (a last back-reference may have run past the counted data).
    archive.seekAbsolute(source.entryStart + entrySpan(source.packedSize));
    if (source.index >= source.lastIndex) source.finished = true;
    ++source.index;
  }
  return PieceKind::piece;
}

EntryDecoder::EntryDecoder(InputFile& archive, int firstIndex, int lastIndex) : source_(archive) {
  source_.index = firstIndex;
  source_.lastIndex = lastIndex;
}

EntryDecoder::~EntryDecoder() {
  if (thread_.joinable()) {
    stopping_.store(true);
    wake();
    thread_.join();
  }
}

bool EntryDecoder::start(bool ahead) {
  if (ahead) {
    memory_.reset(new (std::nothrow) uint8_t[PIECES * PIECE_SIZE]);
    if (memory_) {
      slots_ = PIECES;
      try {
        thread_ = startSignalBlockedThread([this] { decodeAhead(); });
        return true;
      } catch (...) {
        // No thread to be had: the pieces are decoded on the caller's.
      }
    }
  }
  // The ring is given back before the one piece is asked for.
  memory_.reset();
  slots_ = 0;
  memory_.reset(new (std::nothrow) uint8_t[INLINE_PIECE_SIZE]);
  slots_ = memory_ ? 1 : 0;
  return memory_ != nullptr;
}

template <typename Ready>
void EntryDecoder::waitUntil(Ready ready) {
  // Each side mostly finds the other's piece ready, or nearly so: a spell of looking again
  // spares going to sleep, and the far dearer waking.
  if (ready()) return;
  const auto giveUp = std::chrono::steady_clock::now() + LOOK_AGAIN_FOR;
  for (unsigned turn = 1;; ++turn) {
    if (ready()) return;
    relax();
    if (turn % YIELD_EVERY == 0) {
      // The processor is offered to others: the other side may be waiting for it, when the
      // system has put both on one.
      std::this_thread::yield();
      if (std::chrono::steady_clock::now() > giveUp) break;
    }
  }
  std::unique_lock<std::mutex> lock(mutex_);
  sleepers_.fetch_add(1);
  changed_.wait(lock, ready);
  sleepers_.fetch_sub(1);
}

void EntryDecoder::wake() {
  // A sleeper counted itself before it last looked, under the lock; taking the lock here
  // makes sure it is waiting by the time it is told.
  if (sleepers_.load() == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  changed_.notify_all();
}

void EntryDecoder::decodeAhead() {
  for (uint64_t produced = 0;; ++produced) {
    waitUntil([&] { return stopping_.load() || produced - consumed_.load() < slots_; });
    if (stopping_.load()) return;
    const std::size_t slot = produced % slots_;
    const PieceKind kind = producePiece(source_, memory_.get() + slot * PIECE_SIZE, PIECE_SIZE, pieces_[slot]);
    kinds_[slot] = kind;
    produced_.store(produced + 1);
    wake();
    if (kind != PieceKind::piece) return;
  }
}

PieceKind EntryDecoder::next(const DecodedPiece*& piece) {
  if (!thread_.joinable()) {
    const PieceKind kind = producePiece(source_, memory_.get(), INLINE_PIECE_SIZE, pieces_[0]);
    piece = &pieces_[0];
    return kind;
  }
  uint64_t consumed = consumed_.load();
  if (holding_) {
    if (kinds_[consumed % slots_] != PieceKind::piece) {
      // The thread has stopped after that one: it stays the answer.
      piece = &pieces_[consumed % slots_];
      return kinds_[consumed % slots_];
    }
    consumed_.store(++consumed);
    holding_ = false;
    wake();
  }
  waitUntil([&] { return produced_.load() > consumed; });
  holding_ = true;
  const std::size_t slot = consumed % slots_;
  piece = &pieces_[slot];
  return kinds_[slot];
}

}  // namespace torvex
