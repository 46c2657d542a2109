#include "pack/build_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "archive/container.h"
#include "archive/lzss_encoder.h"
#include "common/buffer.h"
#include "common/path.h"
#include "common/sector.h"
#include "common/text_format.h"
#include "convert/naming.h"
#include "folder/file_access.h"
#include "platform/file.h"
#include "platform/host_guards.h"
#include "platform/processors.h"
#include "platform/worker_pool.h"

namespace torvex::pack {

namespace {

// Bytes of an input fed to the encoder at a time; between them a coder looks whether the
// run still wants its entry.
constexpr std::size_t READ_SIZE = 256 * 1024;

// What waits for the writer stays bounded however many entries there are and however large:
// - an entry whose file is at most HELD_ENTRY_LIMIT bytes is coded by a pool task, which
//   holds its whole code (at most 9/8 of the file) until the writer takes it back;
// - a larger entry is coded by the writer itself when its turn comes, straight into the
//   work file, while the pool goes on with the entries behind it;
// - no entry is handed to the pool while the code made and not taken back (Coding::waiting)
//   and the files of the tasks not yet begun (their weight in the pool) come to HELD_LIMIT
//   bytes, nor while AHEAD_PER_WORKER tasks per worker are pending (one, with no worker:
//   it is coded as it is handed over). The writer hands more over whenever a task ends.
// So about 9/8 of HELD_LIMIT bytes of code, and the code of the entries being coded (9/8 of
// HELD_ENTRY_LIMIT at most for each worker), wait for the writer, beside each coder's
// encoder and buffers. Entries differ much in how long they take, so the pool goes on
// ahead of a slow one while the code waiting is small.
constexpr int64_t HELD_ENTRY_LIMIT = 4 * 1024 * 1024;
constexpr int64_t HELD_LIMIT = 16 * 1024 * 1024;
constexpr std::size_t AHEAD_PER_WORKER = 64;
// How often the writer looks for Ctrl-C and draws the progress line while an entry is coded.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(100);
constexpr std::size_t NO_ENTRY = std::numeric_limits<std::size_t>::max();

// ---- Failures: each a value with the fields its text names, and one text for each ----

// Why an entry could not be coded.
enum class EntryError {
  none,
  stopped,          // the run ends for another reason, told on its own
  cannotOpen,       // reason
  noReadMemory,
  noCodeMemory,
  tooLarge,         // its code is longer than MAX_PACKED_SIZE
  changed,          // its file gave fewer or more bytes than its size said
  noFitMemory,
  tooLong,          // needs (-1: more than a size can say), has, bytes over
  overOriginalEnd,  // needs as many sectors as it has, but the original ends inside them
  tooShort,         // needs, has, bytes short
  noLength,         // has
  fitNoMemory,
  pastOriginal,     // has: its sectors run past the end of the original
};

struct EntryFailure {
  EntryError what = EntryError::none;
  std::string reason{};  // ": " and the system's reason, or empty
  int64_t needs = 0;   // sectors the nearest code spans
  int64_t has = 0;     // sectors the original's entry spans
  int64_t bytes = 0;   // by how many bytes the nearest code misses them
};

// The text that follows "entry N: " (empty for none and stopped).
std::string entryFailureText(const EntryFailure& failure, const std::string& path) {
  const std::string has = std::to_string(failure.has);
  const std::string bytes = withThousands(failure.bytes);
  switch (failure.what) {
    case EntryError::none:
    case EntryError::stopped:
      return {};
    case EntryError::cannotOpen:
      return "cannot open " + path + failure.reason;
    case EntryError::noReadMemory:
      return "not enough memory to read " + path;
    case EntryError::noCodeMemory:
      return "not enough memory to code " + path;
    case EntryError::tooLarge:
      return path + " codes to more than an entry can hold (" + withThousands(MAX_PACKED_SIZE) + " bytes)";
    case EntryError::changed:
      return path + " could not be read whole (it changed, or a read failed)";
    case EntryError::noFitMemory:
      return "not enough memory to hold " + path + " while it is fitted to its sectors";
    case EntryError::tooLong:
      return "needs " + (failure.needs < 0 ? std::string("more") : std::to_string(failure.needs)) +
             " sectors, has " + has + " (" + bytes + " bytes over)";
    case EntryError::overOriginalEnd:
      return "needs " + std::to_string(failure.needs) + " sectors, has " + has + " (" + bytes +
             " bytes over the end of the original)";
    case EntryError::tooShort:
      return "needs " + std::to_string(failure.needs) + " sectors, has " + has + " (" + bytes + " bytes short)";
    case EntryError::noLength:
      return "no coding of it spans exactly " + has + " sectors";
    case EntryError::fitNoMemory:
      return "not enough memory to code it";
    case EntryError::pastOriginal:
      return "its " + has + " sectors run past the end of the original";
  }
  return {};
}

// False for the entries that do not fit their original's sectors: those are all named
// before the run ends. Any other failure ends it at once.
bool endsTheRun(EntryError what) {
  switch (what) {
    case EntryError::none:
    case EntryError::tooLong:
    case EntryError::overOriginalEnd:
    case EntryError::tooShort:
    case EntryError::noLength:
    case EntryError::pastOriginal:
      return false;
    case EntryError::stopped:
    case EntryError::cannotOpen:
    case EntryError::noReadMemory:
    case EntryError::noCodeMemory:
    case EntryError::tooLarge:
    case EntryError::changed:
    case EntryError::noFitMemory:
    case EntryError::fitNoMemory:
      return true;
  }
  return true;
}

// Why the build wrote no OUT.
enum class BuildError {
  backupExtension,     // OUT has the extension .BAK
  outputIsInput,       // path: the input that is OUT
  backupIsInput,       // path: the input that is OUT's backup
  notAFileToRead,      // said: a pipe, a FIFO or a device among the inputs
  notAFileToWrite,     // said: OUT cannot be a file
  cannotOpen,          // path, reason
  originalUnreadable,  // path: the original of --like
  entryCount,          // path: the original; entries in it, files given
  cannotCreate,        // said: the work file beside OUT cannot be made
  interrupted,
  entriesFailed,       // after a line for each entry that failed
  cannotWrite,         // path: the work file; reason
  noCopyMemory,
  notKept,
  notRenamed,          // path: the work file
};

struct BuildFailure {
  BuildError what = BuildError::entriesFailed;
  std::string path{};
  std::string reason{};  // ": " and the system's reason, or empty
  std::string said{};    // the whole text, where the folder's file access words it
  int64_t entries = 0;
  int64_t files = 0;
};

std::string failureText(const BuildFailure& failure, const BuildArguments& request) {
  const std::string& out = request.output;
  switch (failure.what) {
    case BuildError::backupExtension:
      return out + " has the extension .BAK, which its own backup would take; name another OUT";
    case BuildError::outputIsInput:
      return out + " is also an input (" + failure.path + "); nothing was written";
    case BuildError::backupIsInput:
      return backupPathFor(out) + ", which the build needs, is also an input (" + failure.path +
             "); nothing was written";
    case BuildError::notAFileToRead:
    case BuildError::notAFileToWrite:
    case BuildError::cannotCreate:
      return failure.said;
    case BuildError::cannotOpen:
      return "cannot open " + failure.path + failure.reason;
    case BuildError::originalUnreadable:
      return "cannot read " + failure.path + " whole";
    case BuildError::entryCount:
      return failure.path + " holds " + std::to_string(failure.entries) +
             (failure.entries == 1 ? " entry" : " entries") + ", but " + std::to_string(failure.files) +
             (failure.files == 1 ? " file was" : " files were") + " given";
    case BuildError::interrupted:
      return "interrupted; " + out + " was not written";
    case BuildError::entriesFailed:
      return out + " was not written";
    case BuildError::cannotWrite:
      return "cannot write " + failure.path + failure.reason + "; " + out + " was not written";
    case BuildError::noCopyMemory:
      return "not enough memory to copy the bytes behind the last entry";
    case BuildError::notKept:
      return "cannot keep " + out + " as " + backupPathFor(out) + "; nothing was replaced";
    case BuildError::notRenamed:
      return "cannot rename " + failure.path + " to " + out + "; nothing was replaced";
  }
  return {};
}

int failureStatus(BuildError what) { return what == BuildError::entryCount ? EXIT_USAGE_STATUS : EXIT_FAILURE_STATUS; }

// ---- What the coders share ----

// Where an entry goes in the new archive and which packed sizes it may have.
struct Slot {
  int64_t offset = 0;  // with --like: the original's; otherwise found while writing
  uint8_t reserved = 0;
  PackedRange allowed{0, MAX_PACKED_SIZE};
  int64_t sectors = 0;  // with --like: the sectors the original entry spans
  int64_t end = 0;      // with --like: where the entry's bytes end in the new file
};

// What the coders read and no one changes once the entries are being coded.
struct Plan {
  Host& host;
  const BuildArguments& request;
  LzssLevel level = LzssLevel::standard;
  bool like = false;
  std::vector<Slot> slots{};
  std::vector<int64_t> inputSizes{};
};

// What the writer and the pool's tasks share while the entries are coded.
struct Coding {
  std::atomic<bool> stop{false};      // the writer gave up: every coder ends its entry at once
  std::atomic<int64_t> inputRead{0};  // bytes of the inputs fed to the encoders, for the progress line
  // Bytes of code the pool's tasks made and the writer did not take back yet.
  std::atomic<int64_t> waiting{0};
  std::mutex mutex{};                 // guards finished and finishedCount
  std::condition_variable changed{};
  std::vector<char> finished{};  // by entry: its task is done and hands its result back
  std::size_t finishedCount = 0;
};

void markFinished(Coding& coding, std::size_t index) {
  const std::lock_guard lock(coding.mutex);
  coding.finished[index] = 1;
  ++coding.finishedCount;
  coding.changed.notify_all();
}

// An encoder and a read buffer, kept with their memory from one entry to the next.
struct Coder {
  LzssEncoder encoder;
  std::unique_ptr<uint8_t[]> readBuffer;
};

// The coders not in use: there are only ever as many as entries coded at once.
class CoderShelf {
 public:
  // A coder, a new one when none is free; null when there is no memory for one.
  std::unique_ptr<Coder> take() {
    {
      const std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        std::unique_ptr<Coder> coder = std::move(free_.back());
        free_.pop_back();
        return coder;
      }
    }
    std::unique_ptr<Coder> coder(new (std::nothrow) Coder);
    if (coder) coder->readBuffer.reset(new (std::nothrow) uint8_t[READ_SIZE]);
    return coder && coder->readBuffer ? std::move(coder) : nullptr;
  }
  void give(std::unique_ptr<Coder> coder) {
    const std::lock_guard lock(mutex_);
    try {
      free_.push_back(std::move(coder));
    } catch (const std::bad_alloc&) {
      // The coder goes; the next entry makes another.
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Coder>> free_;
};

// The work file of the new archive, beside OUT: removed on every way out unless it was put
// in place. The first write it refuses ends the writing, with the system's reason kept.
struct BuildWork {
  Host* host = nullptr;
  WorkFileGuard guard;  // before `out`, so that the file is closed before it is removed
  OutputFile out;
  std::string path;
  bool refused = false;
  std::string reason;
};

// Bytes at `at` in the work file; false once it refused any.
bool putBytes(BuildWork& work, int64_t at, const uint8_t* bytes, std::size_t size) {
  if (work.refused) return false;
  if (work.out.seekAbsolute(at) && work.out.write(bytes, size) == size) return true;
  work.refused = true;
  work.reason = hostReason(*work.host);
  return false;
}

bool putZeros(BuildWork& work, int64_t from, int64_t to) {
  static constexpr uint8_t ZEROS[4096] = {};
  for (; from < to; from += static_cast<int64_t>(sizeof ZEROS)) {
    const auto n = static_cast<std::size_t>(std::min<int64_t>(to - from, sizeof ZEROS));
    if (!putBytes(work, from, ZEROS, n)) return false;
  }
  return true;
}

// ---- Coding one entry ----

// Where an entry's code goes as the encoder makes it: into memory for the writer (a pool
// task), or straight into the work file (an entry the writer codes itself). More code
// than `limit` is of no use: the entry is fitted to its slot instead.
struct EntrySink {
  int64_t limit = INT64_MAX;
  std::vector<uint8_t>* held = nullptr;
  std::atomic<int64_t>* waiting = nullptr;  // counts the code held
  BuildWork* work = nullptr;
  int64_t at = 0;  // where the code begins in the work file
  int64_t total = 0;
  bool overLimit = false;
  bool noMemory = false;
};

bool takeCode(void* context, const uint8_t* bytes, std::size_t size) {
  EntrySink& sink = *static_cast<EntrySink*>(context);
  if (sink.total + static_cast<int64_t>(size) > sink.limit) {
    sink.overLimit = true;
    return false;
  }
  if (sink.work != nullptr) {
    if (!putBytes(*sink.work, sink.at + sink.total, bytes, size)) return false;
  } else {
    try {
      sink.held->insert(sink.held->end(), bytes, bytes + size);
    } catch (const std::bad_alloc&) {
      sink.noMemory = true;
      return false;
    }
    *sink.waiting += static_cast<int64_t>(size);
  }
  sink.total += static_cast<int64_t>(size);
  return true;
}

// What coding one entry came to, handed to the writer.
struct CodedEntry {
  EntryFailure failure{};
  int64_t packedSize = 0;
  std::vector<uint8_t> code{};  // all of it; for an entry the writer coded, only a code made again to fit
};

CodedEntry failedWith(EntryError what) { return {.failure = {.what = what}}; }

// One entry being coded, by a pool task or by the writer.
struct EntryJob {
  const Plan& plan;
  Coding& coding;
  std::size_t index;
  Coder& coder;
  EntrySink& sink;
  const std::function<bool()>& goOn;  // asked between blocks of input: false ends the entry
};

int64_t codeLimit(const Plan& plan, std::size_t index) {
  return plan.like ? plan.slots[index].allowed.max : INT64_MAX;
}

// The failure of an entry that cannot take its original's sectors.
EntryFailure fitFailure(const Slot& slot, const LzssFitResult& result) {
  switch (result.fit) {
    case LzssFit::tooLong: {
      const int64_t shortest = slot.allowed.max + result.bytesOff;
      const int64_t needs = shortest > INT32_MAX ? -1 : sectorsOfPackedSize(static_cast<int32_t>(shortest));
      return {.what = needs == slot.sectors ? EntryError::overOriginalEnd : EntryError::tooLong,
              .needs = needs,
              .has = slot.sectors,
              .bytes = result.bytesOff};
    }
    case LzssFit::tooShort: {
      const int64_t longest = std::max<int64_t>(0, slot.allowed.min - result.bytesOff);
      return {.what = EntryError::tooShort,
              .needs = sectorsOfPackedSize(static_cast<int32_t>(longest)),
              .has = slot.sectors,
              .bytes = result.bytesOff};
    }
    case LzssFit::noLength:
      return {.what = EntryError::noLength, .has = slot.sectors};
    case LzssFit::noMemory:
      return {.what = EntryError::fitNoMemory};
    case LzssFit::emptyRange:
      return {.what = EntryError::pastOriginal, .has = slot.sectors};
    case LzssFit::fits:
      break;
  }
  return {};
}

// Codes the entry again to a length its slot takes, with the whole input at hand: at the
// best level when too long, less tightly when too short. The new code replaces all that
// the sink took.
CodedEntry fitEntry(EntryJob& job, InputFile& input) {
  if (job.sink.held != nullptr) std::vector<uint8_t>().swap(*job.sink.held);
  const int64_t size = job.plan.inputSizes[job.index];
  Bytes whole;
  if (!whole.allocate(static_cast<std::size_t>(size))) return failedWith(EntryError::noFitMemory);
  input.seekAbsolute(0);
  if (input.read(whole.data(), whole.size()) != whole.size()) return failedWith(EntryError::changed);
  if (!job.goOn()) return failedWith(EntryError::stopped);
  const Slot& slot = job.plan.slots[job.index];
  CodedEntry fitted;
  const LzssFitResult result = lzssEncodeWithin(std::span<const uint8_t>(whole.data(), whole.size()), job.plan.level,
                                                slot.allowed.min, slot.allowed.max, fitted.code);
  if (result.fit != LzssFit::fits) return {.failure = fitFailure(slot, result)};
  fitted.packedSize = result.packedSize;
  return fitted;
}

// The input fed through the encoder into the sink, block by block, while the job goes on
// (stopped tells when it did not).
LzssStatus feedInput(EntryJob& job, InputFile& input, int64_t& read, bool& stopped) {
  LzssEncoder& encoder = job.coder.encoder;
  uint8_t* buffer = job.coder.readBuffer.get();
  LzssStatus status = lzssBegin(encoder, job.plan.level, LzssSink{&job.sink, &takeCode});
  while (status == LzssStatus::ok) {
    if (!job.goOn()) {
      stopped = true;
      return status;
    }
    const std::size_t got = input.read(buffer, READ_SIZE);
    if (got == 0) break;
    read += static_cast<int64_t>(got);
    job.coding.inputRead += static_cast<int64_t>(got);
    status = lzssFeed(encoder, std::span<const uint8_t>(buffer, got));
  }
  if (status == LzssStatus::ok) status = lzssFinish(encoder);
  return status;
}

// Codes the entry from its file into the job's sink; one that does not take its slot's
// length is fitted to it. The file is closed when this returns.
CodedEntry codeEntry(EntryJob& job) {
  InputFile input;
  if (!input.open(job.plan.host, job.plan.request.inputs[job.index])) {
    if (input.noMemory()) return failedWith(EntryError::noReadMemory);
    return {.failure = {.what = EntryError::cannotOpen, .reason = hostReason(job.plan.host)}};
  }
  int64_t read = 0;
  bool stopped = false;
  const LzssStatus status = feedInput(job, input, read, stopped);
  const EntrySink& sink = job.sink;
  if (status == LzssStatus::noMemory || sink.noMemory) return failedWith(EntryError::noCodeMemory);
  if (status == LzssStatus::tooLarge) return failedWith(EntryError::tooLarge);
  // A sink that refused code for any other reason than its limit: the work file refused it.
  if (stopped || (status == LzssStatus::sinkFailed && !sink.overLimit)) return failedWith(EntryError::stopped);
  if (status == LzssStatus::ok && read != job.plan.inputSizes[job.index]) return failedWith(EntryError::changed);
  const int64_t packed = lzssPackedSize(job.coder.encoder);
  if (job.plan.like && (sink.overLimit || packed < job.plan.slots[job.index].allowed.min)) {
    return fitEntry(job, input);
  }
  return {.packedSize = packed};
}

// One pool task: the entry coded into memory, its whole code handed back.
CodedEntry codeIntoMemory(const Plan& plan, Coding& coding, CoderShelf& shelf, std::size_t index) {
  std::unique_ptr<Coder> coder = shelf.take();
  if (!coder) return failedWith(EntryError::noCodeMemory);
  const int64_t size = plan.inputSizes[index];
  std::vector<uint8_t> code;
  // The longest code of a file is all literals, a flag byte for every eight.
  code.reserve(static_cast<std::size_t>(std::clamp<int64_t>(codeLimit(plan, index), 0, size + size / 8 + 8)));
  EntrySink sink{.limit = codeLimit(plan, index), .held = &code, .waiting = &coding.waiting};
  const std::function<bool()> goOn = [&coding] { return !coding.stop.load(); };
  EntryJob job{.plan = plan, .coding = coding, .index = index, .coder = *coder, .sink = sink, .goOn = goOn};
  CodedEntry coded = codeEntry(job);
  if (coded.failure.what == EntryError::none && coded.code.empty()) coded.code = std::move(code);
  // What the sink counted becomes the code handed back (none after a failure, another after a fit).
  coding.waiting += static_cast<int64_t>(coded.code.size()) - sink.total;
  shelf.give(std::move(coder));
  return coded;
}

// The task as the pool runs it: it never throws (what can throw here is the growth of a
// buffer or a text), and tells the writer when it is done.
CodedEntry runPoolTask(const Plan& plan, Coding& coding, CoderShelf& shelf, std::size_t index) {
  CodedEntry coded;
  try {
    coded = codeIntoMemory(plan, coding, shelf, index);
  } catch (const std::exception&) {
    coded = failedWith(EntryError::noCodeMemory);
  }
  markFinished(coding, index);
  return coded;
}

// ---- The writer ----

struct EntryFailureAt {
  std::size_t index = 0;
  EntryFailure failure{};
};

// The one thread that writes the work file: it hands entries to the pool, takes their
// results back in order, codes the entries too large to hold, and looks for Ctrl-C.
struct Writer {
  const Plan& plan;
  Coding& coding;
  CoderShelf& shelf;
  WorkerPool<CodedEntry>& pool;
  const ProgressLine& progress;
  BuildWork& work;
  std::size_t ahead = 1;  // tasks that may be pending at once
  int64_t totalInput = 0;
  std::chrono::steady_clock::time_point lastDrawn = std::chrono::steady_clock::now();
  std::size_t nextToHand = 0;    // the first entry not yet looked at for the pool
  std::size_t unqueued = NO_ENTRY;  // an entry the pool had no memory to take
  int64_t next = 0;              // where the next entry goes without --like
  bool complete = false;         // every entry was written
  bool interrupted = false;
  std::vector<EntryFailureAt> failures{};
};

bool heldInMemory(const Plan& plan, std::size_t index) { return plan.inputSizes[index] <= HELD_ENTRY_LIMIT; }

// Hands the pool the entries after those it has while what waits stays within bounds.
void handToPool(Writer& w) {
  const std::size_t count = w.plan.inputSizes.size();
  while (w.nextToHand < count && w.unqueued == NO_ENTRY && !w.coding.stop) {
    const std::size_t index = w.nextToHand;
    if (heldInMemory(w.plan, index)) {
      const int64_t size = w.plan.inputSizes[index];
      const auto waiting = w.coding.waiting + static_cast<int64_t>(w.pool.waitingWeight());
      if (waiting >= HELD_LIMIT || w.pool.pending() >= w.ahead) return;
      const bool queued = w.pool.submit(
          [&plan = w.plan, &coding = w.coding, &shelf = w.shelf, index] { return runPoolTask(plan, coding, shelf, index); },
          static_cast<uint64_t>(size));
      if (!queued) {
        w.unqueued = index;
        return;
      }
    }
    ++w.nextToHand;
  }
}

// The progress line when it is due, and Ctrl-C: false once it came (the coders then stop).
bool stillWanted(Writer& w, std::size_t index) {
  const auto now = std::chrono::steady_clock::now();
  if (w.progress && now - w.lastDrawn > POLL_INTERVAL) {
    const int64_t read = w.coding.inputRead.load();
    const int64_t percent = w.totalInput > 0 ? read * 100 / w.totalInput : 100;
    w.progress("torvex-pack: writing entry " + std::to_string(index) + " of " +
               std::to_string(w.plan.inputSizes.size()) + ", " + std::to_string(percent) + " % of the input coded");
    w.lastDrawn = now;
  }
  if (!w.plan.host.consoleBreak()) return true;
  w.interrupted = true;
  w.coding.stop = true;
  return false;
}

// Entry `index`'s result, the oldest the pool holds, once its task is done. Every task that
// ends meanwhile makes room for more.
CodedEntry awaitEntry(Writer& w, std::size_t index) {
  for (;;) {
    if (!stillWanted(w, index)) return failedWith(EntryError::stopped);
    std::unique_lock lock(w.coding.mutex);
    const std::size_t seen = w.coding.finishedCount;
    lock.unlock();
    handToPool(w);
    lock.lock();
    w.coding.changed.wait_for(lock, POLL_INTERVAL, [&] {
      return w.coding.finished[index] != 0 || w.coding.finishedCount != seen;
    });
    if (w.coding.finished[index] != 0) break;
  }
  CodedEntry coded;
  if (!w.pool.takeOldest(true, coded)) return failedWith(EntryError::stopped);
  w.coding.waiting -= static_cast<int64_t>(coded.code.size());
  return coded;
}

// An entry too large to hold, coded by the writer straight into its place in the work file.
CodedEntry codeOnWriter(Writer& w, std::size_t index, int64_t offset) {
  std::unique_ptr<Coder> coder = w.shelf.take();
  if (!coder) return failedWith(EntryError::noCodeMemory);
  EntrySink sink{.limit = codeLimit(w.plan, index), .work = &w.work, .at = offset + ENTRY_HEADER_SIZE};
  const std::function<bool()> goOn = [&w, index] { return !w.coding.stop && stillWanted(w, index); };
  EntryJob job{.plan = w.plan, .coding = w.coding, .index = index, .coder = *coder, .sink = sink, .goOn = goOn};
  CodedEntry coded;
  try {
    coded = codeEntry(job);
  } catch (const std::exception&) {
    coded = failedWith(EntryError::noCodeMemory);
  }
  w.shelf.give(std::move(coder));
  return coded;
}

CodedEntry takeEntry(Writer& w, std::size_t index, int64_t offset) {
  if (index == w.unqueued) return failedWith(EntryError::noCodeMemory);
  return heldInMemory(w.plan, index) ? awaitEntry(w, index) : codeOnWriter(w, index, offset);
}

// Puts a coded entry at `offset`: its header, its code unless the writer streamed it there
// already, and zeros up to `end`.
bool writeEntry(Writer& w, std::size_t index, int64_t offset, int64_t end, const CodedEntry& coded) {
  uint8_t header[ENTRY_HEADER_SIZE];
  storeEntryHeader(header, w.plan.slots[index].reserved, static_cast<int32_t>(coded.packedSize));
  const int64_t codeAt = offset + ENTRY_HEADER_SIZE;
  return putBytes(w.work, offset, header, sizeof header) &&
         (coded.code.empty() || putBytes(w.work, codeAt, coded.code.data(), coded.code.size())) &&
         putZeros(w.work, codeAt + coded.packedSize, end);
}

// Every entry in order, coded by the pool or by the writer and written where it goes, until
// a failure ends the run; entries that do not fit are all named, and nothing is written
// after the first of them.
void writeEntries(Writer& w) {
  const std::size_t count = w.plan.inputSizes.size();
  std::size_t index = 0;
  for (; index < count && !w.coding.stop; ++index) {
    handToPool(w);
    const Slot& slot = w.plan.slots[index];
    const int64_t offset = w.plan.like ? slot.offset : w.next;
    CodedEntry coded = takeEntry(w, index, offset);
    if (w.interrupted || w.work.refused || coded.failure.what == EntryError::stopped) break;
    if (coded.failure.what != EntryError::none) {
      if (endsTheRun(coded.failure.what)) w.coding.stop = true;
      w.failures.push_back({.index = index, .failure = std::move(coded.failure)});
      continue;
    }
    if (!w.failures.empty()) continue;
    const int64_t end = w.plan.like ? slot.end : offset + entrySpan(static_cast<int32_t>(coded.packedSize));
    if (!writeEntry(w, index, offset, end, coded)) break;
    w.next = end;
  }
  w.complete = index == count && w.failures.empty();
  w.coding.stop = true;
}

// As many workers as asked (or as processors), none on a host that takes every call from
// one thread: its entries are then all coded on this thread.
int workersFor(const Plan& plan) {
  if (!plan.host.readsFromSecondThread()) return 0;
  const int wanted = plan.request.jobs > 0 ? plan.request.jobs : processorsAvailable();
  return std::clamp<int>(wanted, 1, static_cast<int>(std::max<std::size_t>(plan.inputSizes.size(), 1)));
}

// The entries coded and written in order into the work file. Entries that failed add their
// lines to `lines`.
std::optional<BuildFailure> codeEntries(const Plan& plan, const ProgressLine& progress, BuildWork& work,
                                        std::string& lines) {
  Coding coding{.finished = std::vector<char>(plan.inputSizes.size(), 0)};
  CoderShelf shelf;
  WorkerPool<CodedEntry> pool(workersFor(plan));
  Writer w{.plan = plan, .coding = coding, .shelf = shelf, .pool = pool, .progress = progress, .work = work};
  w.ahead = pool.workers() == 0 ? 1 : static_cast<std::size_t>(pool.workers()) * AHEAD_PER_WORKER;
  for (const int64_t size : plan.inputSizes) w.totalInput += size;
  writeEntries(w);
  if (progress) progress("");

  if (w.interrupted) return BuildFailure{.what = BuildError::interrupted};
  if (!w.failures.empty()) {
    for (const EntryFailureAt& failed : w.failures) {
      lines += "torvex-pack: entry " + std::to_string(failed.index) + ": " +
               entryFailureText(failed.failure, plan.request.inputs[failed.index]) + "\n";
    }
    return BuildFailure{.what = BuildError::entriesFailed};
  }
  if (work.refused) return BuildFailure{.what = BuildError::cannotWrite, .path = work.path, .reason = work.reason};
  if (!w.complete) return BuildFailure{.what = BuildError::entriesFailed};
  return std::nullopt;
}

}  // namespace

CLI::App* addBuildCommand(CLI::App& app, BuildArguments& arguments) {
  CLI::App* command = app.add_subcommand(
      "build",
      "Build an archive of the FILEs, one LZSS-coded entry each, in the order given, that torvex "
      "decodes back to exactly the files' bytes.");
  command->add_option("OUT", arguments.output, "the archive to write (an existing one is kept as its .BAK)")
      ->required();
  command->add_option("FILE", arguments.inputs, "the files, one entry each")->required();
  command->add_flag("--best", arguments.best, "code every entry as short as the format allows (slower)");
  command->add_option("--like", arguments.like,
                      "keep the layout of ORIGINAL: as many FILEs as it has entries, each entry at its "
                      "offset, with its reserved byte and its sectors; the bytes behind the last entry "
                      "copied")
      ->option_text("ORIGINAL");
  command->add_option("--jobs", arguments.jobs,
                      "entries coded at once (default: the processors this process may use); the "
                      "archive is the same for any N")
      ->check(CLI::Range(1, 4096))
      ->option_text("N");
  return command;
}

namespace {

// OUT, its backup and the work file are not among the files the run reads.
std::optional<BuildFailure> checkPaths(Host& host, const BuildArguments& request) {
  // An existing OUT is kept under its .BAK name: an OUT of that name would be its own backup.
  if (upperAscii(splitPath(request.output).extension) == EXT_BACKUP) {
    return BuildFailure{.what = BuildError::backupExtension};
  }
  // Nothing the run reads may be what it writes, replaces or moves aside.
  std::vector<std::string> readPaths = request.inputs;
  if (!request.like.empty()) readPaths.push_back(request.like);
  for (const std::string& path : readPaths) {
    if (sameFile(host, path, request.output)) return BuildFailure{.what = BuildError::outputIsInput, .path = path};
    if (sameFile(host, path, backupPathFor(request.output))) {
      return BuildFailure{.what = BuildError::backupIsInput, .path = path};
    }
  }
  // Pipes, FIFOs and devices are refused before anything is read, and so is an OUT that
  // cannot be a file.
  std::string said;
  for (const std::string& path : readPaths) {
    if (notRegularFile(host, path, said)) return BuildFailure{.what = BuildError::notAFileToRead, .said = said};
  }
  if (notAnOutputFile(host, request.output, said)) {
    return BuildFailure{.what = BuildError::notAFileToWrite, .said = said};
  }
  return std::nullopt;
}

// Every input can be opened; its size is taken.
std::optional<BuildFailure> measureInputs(Plan& plan) {
  const std::size_t count = plan.request.inputs.size();
  plan.slots.resize(count);
  plan.inputSizes.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::string& path = plan.request.inputs[k];
    FileFacts facts;
    const bool opened = Descriptor(plan.host, plan.host.openRead(path)).isOpen();
    if (!opened || !plan.host.fileFacts(path, facts)) {
      return BuildFailure{.what = BuildError::cannotOpen, .path = path, .reason = hostReason(plan.host)};
    }
    plan.inputSizes[k] = facts.size;
  }
  return std::nullopt;
}

// The original of --like, open for the copy of the bytes behind its last entry.
struct Original {
  InputFile file;
  int64_t size = 0;
  int64_t trailingFrom = 0;
};

// The original's entries as slots, by torvex's own walk: the entries it reads are the ones
// to keep. Their walk's end is returned.
ArchiveEntryInfo slotsOf(InputFile& original, std::vector<Slot>& slots) {
  return walkArchive(original, [&](int, const ArchiveEntryInfo& entry) {
    const int64_t sectors = sectorsOfPackedSize(entry.header.packedSize);
    slots.push_back({.offset = entry.offset,
                     .reserved = entry.header.reserved,
                     .allowed = packedRangeOfSectors(sectors),
                     .sectors = sectors,
                     .end = entry.next()});
    return true;
  });
}

// With --like, every entry keeps the original's place, reserved byte and sectors, and the
// bytes behind the last entry are the original's.
std::optional<BuildFailure> layOutLike(Plan& plan, Original& original) {
  const std::string& like = plan.request.like;
  FileFacts facts;
  if (!original.file.open(plan.host, like) || !plan.host.fileFacts(like, facts)) {
    return BuildFailure{.what = BuildError::cannotOpen, .path = like, .reason = hostReason(plan.host)};
  }
  original.size = facts.size;
  std::vector<Slot> slots;
  const ArchiveEntryInfo end = slotsOf(original.file, slots);
  // A header the file's size says is there but that could not be read is a failed read,
  // not the end of the archive.
  if (end.check == EntryCheck::cutShort && end.offset + ENTRY_HEADER_SIZE <= original.size) {
    return BuildFailure{.what = BuildError::originalUnreadable, .path = like};
  }
  const std::size_t count = plan.request.inputs.size();
  if (slots.size() != count) {
    return BuildFailure{.what = BuildError::entryCount,
                        .path = like,
                        .entries = static_cast<int64_t>(slots.size()),
                        .files = static_cast<int64_t>(count)};
  }
  Slot& last = slots.back();
  if (last.end > original.size) {
    // The original ends inside its last entry's sectors: so must the new one.
    last.allowed.max = std::min(last.allowed.max, original.size - last.offset - ENTRY_HEADER_SIZE);
    last.end = original.size;
  }
  original.trailingFrom = std::min(end.offset, original.size);
  plan.slots = std::move(slots);
  return std::nullopt;
}

// The work file under a fresh name of its own beside OUT, which no input can have.
std::optional<BuildFailure> createWork(Host& host, const std::string& output, BuildWork& work) {
  work.host = &host;
  if (!createOutputWork(host, output, work.out, work.path)) {
    return BuildFailure{.what = BuildError::cannotCreate, .said = cannotCreate(host, output)};
  }
  work.guard = WorkFileGuard(host, work.path);
  return std::nullopt;
}

std::optional<BuildFailure> refusedWrite(const BuildWork& work) {
  return BuildFailure{.what = BuildError::cannotWrite, .path = work.path, .reason = work.reason};
}

// The bytes behind the last entry's sectors, as the original has them.
std::optional<BuildFailure> copyTrailingBytes(const Plan& plan, Original& original, BuildWork& work) {
  if (original.trailingFrom >= original.size) return std::nullopt;
  original.file.seekAbsolute(original.trailingFrom);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[READ_SIZE]);
  if (!buffer) return BuildFailure{.what = BuildError::noCopyMemory};
  for (int64_t at = original.trailingFrom; at < original.size;) {
    const auto want = static_cast<std::size_t>(std::min<int64_t>(original.size - at, READ_SIZE));
    if (original.file.read(buffer.get(), want) != want) {
      return BuildFailure{.what = BuildError::originalUnreadable, .path = plan.request.like};
    }
    if (!putBytes(work, at, buffer.get(), want)) return refusedWrite(work);
    at += static_cast<int64_t>(want);
  }
  return std::nullopt;
}

// Every byte of the work file stored.
std::optional<BuildFailure> closeWork(BuildWork& work) {
  if (work.out.close()) return std::nullopt;
  if (!work.refused) work.reason = hostReason(*work.host);
  return refusedWrite(work);
}

// The new archive takes OUT's name; an OUT already there is kept under the .BAK name.
std::optional<BuildFailure> putInPlace(Host& host, const std::string& output, BuildWork& work, std::string& keptAs) {
  work.guard.keep();  // placeWorkFile removes the work file itself when it fails
  switch (placeWorkFile(host, work.path, output, keptAs)) {
    case PlaceOutcome::placed:
      return std::nullopt;
    case PlaceOutcome::notKept:
      return BuildFailure{.what = BuildError::notKept};
    case PlaceOutcome::notRenamed:
      return BuildFailure{.what = BuildError::notRenamed, .path = work.path};
  }
  return std::nullopt;
}

// One line on success: what was written where, and where the old file went.
CommandOutcome built(Host& host, const BuildArguments& request, const std::string& keptAs) {
  FileFacts written;
  const int64_t size = host.fileFacts(request.output, written) ? written.size : 0;
  const std::size_t count = request.inputs.size();
  CommandOutcome done;
  done.output = "built " + request.output + ": " + withThousands(static_cast<int64_t>(count)) +
                (count == 1 ? " entry, " : " entries, ") + withThousands(size) + " bytes" +
                (keptAs.empty() ? std::string() : "; the old file kept as " + keptAs) + "\n";
  return done;
}

}  // namespace

CommandOutcome runBuildCommand(Host& host, const BuildArguments& request, const ProgressLine& progress) {
  std::string lines;  // a line for each entry that failed, before the last line
  const auto fail = [&](const BuildFailure& failure) {
    CommandOutcome outcome = commandFailure(failureText(failure, request));
    outcome.errors = lines + outcome.errors;
    outcome.status = failureStatus(failure.what);
    return outcome;
  };

  if (auto failure = checkPaths(host, request)) return fail(*failure);
  Plan plan{.host = host,
            .request = request,
            .level = request.best ? LzssLevel::best : LzssLevel::standard,
            .like = !request.like.empty()};
  if (auto failure = measureInputs(plan)) return fail(*failure);
  Original original;
  if (plan.like) {
    if (auto failure = layOutLike(plan, original)) return fail(*failure);
  }

  BuildWork work;
  if (auto failure = createWork(host, request.output, work)) return fail(*failure);
  if (auto failure = codeEntries(plan, progress, work, lines)) return fail(*failure);
  if (plan.like) {
    if (auto failure = copyTrailingBytes(plan, original, work)) return fail(*failure);
  }
  // A Ctrl-C while the last bytes went out still stops the run before OUT is touched.
  if (host.consoleBreak()) return fail({.what = BuildError::interrupted});
  original.file.close();
  if (auto failure = closeWork(work)) return fail(*failure);
  std::string keptAs;
  if (auto failure = putInPlace(host, request.output, work, keptAs)) return fail(*failure);
  return built(host, request, keptAs);
}

}  // namespace torvex::pack
