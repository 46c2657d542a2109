// Decoding an archive's entries ahead of their writing. The entries are decoded one after
// another into a ring of pieces on a thread of their own, while the caller writes the pieces
// already decoded, does the file work of every entry (naming, backup, work file, rename) and
// converts the entries that go to a converter: the decoding and the file system's work
// overlap.
//
// While it runs, the decoding thread reads the archive and makes no other host call; every
// other host call and every message stays with the caller, in the order of the entries. The
// archive's reads may thus come between the reads a converter makes of its own file.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "archive/file_coded_source.h"
#include "archive/lzss.h"
#include "platform/file.h"

namespace torvex {

// A run of an entry's decoded bytes. The pieces of an entry come one after another; the first
// one begins with the entry's first group, by which the entry is told apart.
struct DecodedPiece {
  bool entryBegins = false;
  bool entryEnds = false;
  int firstGroupSize = 0;  // first piece: the bytes of the first group, at its start
  const uint8_t* bytes = nullptr;
  std::size_t size = 0;
  // Last piece of an entry whose file ends inside its coded data: how many coded bytes the
  // file holds (the rest read as 0xFF). Otherwise -1.
  int64_t codedBytesInFile = -1;
};

enum class PieceKind {
  piece,
  end,       // no further entry: the end of the archive, a damaged header or the last wanted one
  noMemory,  // the next entry's window or group buffer could not be obtained
};

// The decoding state of the entries, advanced a piece at a time.
struct EntrySource {
  explicit EntrySource(InputFile& file) : archive(&file), coded(file) {}
  InputFile* archive;
  InputFileCodedSource coded;  // the archive's bytes, as the decoder reads them
  int index = 0;      // of the entry being decoded, or of the next one
  int lastIndex = 0;  // of the last entry wanted
  bool inEntry = false;
  bool finished = false;
  int64_t entryStart = 0;
  int32_t packedSize = 0;
  std::unique_ptr<uint8_t[]> window;
  std::unique_ptr<uint8_t[]> group;
  LzssDecoder decoder;
};

// Fills `piece` with the next piece of the entries, its bytes in `buffer` (`capacity` bytes,
// at least GROUP_BUFFER_SIZE). Between entries a header is read; an entry's window and group
// buffer are obtained when it begins and released when it ends, and the archive is then set
// at the next entry, a whole number of sectors on. A piece fills the buffer but for less than
// a group's room, or ends its entry; an entry's first piece begins with its first group.
PieceKind producePiece(EntrySource& source, uint8_t* buffer, std::size_t capacity, DecodedPiece& piece);

class EntryDecoder {
 public:
  static constexpr std::size_t PIECE_SIZE = 128 * 1024;
  static constexpr std::size_t PIECES = 16;
  // The one piece decoded at a time without the thread.
  static constexpr std::size_t INLINE_PIECE_SIZE = 256 * 1024;

  // The archive stands at the header of entry firstIndex; entries up to lastIndex are
  // decoded. The archive must outlive this object.
  EntryDecoder(InputFile& archive, int firstIndex, int lastIndex);
  // Stops the decoding thread, wherever it is.
  ~EntryDecoder();
  EntryDecoder(const EntryDecoder&) = delete;
  EntryDecoder& operator=(const EntryDecoder&) = delete;

  // Obtains the pieces' memory and, when `ahead`, starts the thread. Without a thread (not
  // wanted, or not to be had) the pieces are decoded on the caller's, one at a time in
  // next(). False when not even one piece can be had.
  bool start(bool ahead);

  // The next piece, waiting until it is decoded; it stays valid until the next call.
  PieceKind next(const DecodedPiece*& piece);

 private:
  // How long a waiting side looks again before it goes to sleep, and how often it yields the
  // processor meanwhile (in turns of looking).
  static constexpr std::chrono::microseconds LOOK_AGAIN_FOR{1000};
  static constexpr unsigned YIELD_EVERY = 8;

  void decodeAhead();
  // Returns once ready() holds.
  template <typename Ready>
  void waitUntil(Ready ready);
  void wake();

  EntrySource source_;
  std::unique_ptr<uint8_t[]> memory_;
  std::size_t slots_ = 0;
  // Slot k holds piece k, k + slots_, ...: written by the decoding thread while it is ahead
  // of the caller by fewer than slots_ pieces, read by the caller once produced_ is past it.
  DecodedPiece pieces_[PIECES];
  PieceKind kinds_[PIECES] = {};
  bool holding_ = false;  // the caller holds the piece at consumed_ % slots_

  std::atomic<uint64_t> produced_{0};
  std::atomic<uint64_t> consumed_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<int> sleepers_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

}  // namespace torvex
