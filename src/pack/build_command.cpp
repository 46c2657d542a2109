#include "pack/build_command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <optional>
#include <thread>

#include "archive/container.h"
#include "archive/lzss_encoder.h"
#include "common/path.h"
#include "common/sector.h"
#include "common/text_format.h"
#include "convert/naming.h"
#include "folder/file_access.h"
#include "platform/file.h"
#include "platform/processors.h"
#include "platform/signal_blocked_thread.h"

namespace torvex::pack {

namespace {

// Code travels from a job to the writer in blocks of this size.
constexpr std::size_t BLOCK_SIZE = 256 * 1024;
// Blocks an entry that is not yet being written may hold; its job waits for more room.
constexpr std::size_t BLOCKS_AHEAD = 4;
// Code waiting for the writer, all entries together: no job starts another entry beyond it.
// Entries differ much in how long they take, so jobs go on ahead of a slow one while their
// code is small.
constexpr int64_t HELD_LIMIT = 16 * 1024 * 1024;
// Bytes of an input fed to the encoder at a time.
constexpr std::size_t READ_SIZE = 256 * 1024;

// Where an entry goes in the new archive and which packed sizes it may have.
struct Slot {
  int64_t offset = 0;  // with --like: the original's; otherwise found while writing
  uint8_t reserved = 0;
  PackedRange allowed{0, MAX_PACKED_SIZE};
  int64_t sectors = 0;  // with --like: the sectors the original entry spans
  int64_t end = 0;      // with --like: where the entry's bytes end in the new file
};

// A run of an entry's code, or the mark that its code starts again from its first byte.
struct CodePiece {
  bool restart = false;
  std::vector<uint8_t> bytes;
};

struct EntryWork {
  std::deque<CodePiece> pieces;
  bool done = false;
  int64_t packedSize = 0;
  std::string error;  // the entry failed; the text follows "entry N: "
  bool fatal = false;  // the failure ends the run at once (a read or a coding failure)
};

struct Build {
  Build(Host& h, const BuildArguments& r, const ProgressLine& p) : host(h), request(r), progress(p) {}

  Host& host;
  const BuildArguments& request;
  const ProgressLine& progress;
  std::vector<Slot> slots;
  std::vector<int64_t> inputSizes;
  LzssLevel level = LzssLevel::standard;
  bool like = false;

  std::mutex mutex;  // guards everything below, and the host's opening and closing of files
  std::condition_variable changed;
  std::vector<EntryWork> work;
  std::size_t writing = 0;  // the entry the writer is at
  std::size_t nextToTake = 0;
  std::size_t window = 1;  // entries ahead of the writer a job may take
  int64_t held = 0;        // bytes of code in the pieces waiting for the writer
  std::atomic<bool> stop{false};  // set under the mutex; read anywhere
  bool interrupted = false;  // Ctrl-C
  std::atomic<int64_t> inputRead{0};

  // On a host that takes its calls from one thread at a time, the job and the writer take
  // turns at it (HostTurn); elsewhere this stays unused.
  bool serialHost = false;
  std::mutex hostCalls;
};

// One turn at the host: taken around every host call of a job and of the writer while the
// jobs run, and waited for only on a host that takes calls from one thread at a time.
class HostTurn {
 public:
  explicit HostTurn(Build& build) : lock_(build.hostCalls, std::defer_lock) {
    if (build.serialHost) lock_.lock();
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

std::string entryPrefix(std::size_t index) { return "entry " + std::to_string(index) + ": "; }

// The message for an entry that cannot take its original's sectors.
std::string fitMessage(const Slot& slot, const LzssFitResult& result) {
  switch (result.fit) {
    case LzssFit::tooLong: {
      const int64_t shortest = slot.allowed.max + result.bytesOff;
      const int64_t needs = shortest > INT32_MAX ? -1 : sectorsOfPackedSize(static_cast<int32_t>(shortest));
      if (needs == slot.sectors) {
        return "needs " + std::to_string(needs) + " sectors, has " + std::to_string(slot.sectors) + " (" +
               withThousands(result.bytesOff) + " bytes over the end of the original)";
      }
      return "needs " + (needs < 0 ? std::string("more") : std::to_string(needs)) + " sectors, has " +
             std::to_string(slot.sectors) + " (" + withThousands(result.bytesOff) + " bytes over)";
    }
    case LzssFit::tooShort: {
      const int64_t longest = slot.allowed.min - result.bytesOff;
      return "needs " + std::to_string(sectorsOfPackedSize(static_cast<int32_t>(std::max<int64_t>(0, longest)))) +
             " sectors, has " + std::to_string(slot.sectors) + " (" + withThousands(result.bytesOff) +
             " bytes short)";
    }
    case LzssFit::noLength:
      return "no coding of it spans exactly " + std::to_string(slot.sectors) + " sectors";
    case LzssFit::noMemory:
      return "not enough memory to code it";
    case LzssFit::emptyRange:
      return "its " + std::to_string(slot.sectors) + " sectors run past the end of the original";
    case LzssFit::fits:
      break;
  }
  return "";
}

// Hands a job's code to the writer in blocks, holding at most BLOCKS_AHEAD of them while the
// entry is not the one being written.
struct JobSink {
  Build& build;
  std::size_t index;
  std::vector<uint8_t> block;
  int64_t total = 0;
  int64_t limit = INT64_MAX;  // more code than this is of no use
  bool overLimit = false;
  bool noMemory = false;  // a block could not be had

  bool push(CodePiece piece) {
    std::unique_lock lock(build.mutex);
    build.changed.wait(lock, [&] {
      return build.stop || build.writing == index || build.work[index].pieces.size() < BLOCKS_AHEAD;
    });
    if (build.stop) return false;
    build.held += static_cast<int64_t>(piece.bytes.size());
    build.work[index].pieces.push_back(std::move(piece));
    build.changed.notify_all();
    return true;
  }
  bool flush() {
    if (block.empty()) return true;
    CodePiece piece;
    piece.bytes.swap(block);
    return push(std::move(piece));
  }
  bool write(const uint8_t* bytes, std::size_t size) {
    total += static_cast<int64_t>(size);
    if (total > limit) {
      overLimit = true;
      return false;
    }
    while (size > 0) {
      if (block.capacity() < BLOCK_SIZE) {
        try {
          block.reserve(BLOCK_SIZE);
        } catch (const std::bad_alloc&) {
          noMemory = true;
          return false;
        }
      }
      const std::size_t n = std::min(size, BLOCK_SIZE - block.size());
      block.insert(block.end(), bytes, bytes + n);
      bytes += n;
      size -= n;
      if (block.size() == BLOCK_SIZE && !flush()) return false;
    }
    return true;
  }
  static bool callback(void* context, const uint8_t* bytes, std::size_t size) {
    return static_cast<JobSink*>(context)->write(bytes, size);
  }
};

void finishEntry(Build& build, std::size_t index, int64_t packedSize, std::string error, bool fatal) {
  std::lock_guard lock(build.mutex);
  EntryWork& entry = build.work[index];
  entry.done = true;
  entry.packedSize = packedSize;
  entry.error = std::move(error);
  entry.fatal = fatal;
  if (fatal) build.stop = true;
  build.changed.notify_all();
}

// Reads the whole input into memory (for coding to a wanted length). False when it cannot.
bool readWhole(Build& build, InputFile& input, int64_t size, std::unique_ptr<uint8_t[]>& bytes) {
  bytes.reset(new (std::nothrow) uint8_t[static_cast<std::size_t>(std::max<int64_t>(size, 1))]);
  if (!bytes) return false;
  input.seekAbsolute(0);
  HostTurn turn(build);
  return input.read(bytes.get(), static_cast<std::size_t>(size)) == static_cast<std::size_t>(size) &&
         !build.stop;
}

// What coding one entry came to: its packed size, or why it failed (fatal: the run stops;
// an empty text: the run is stopping anyway).
struct EntryResult {
  int64_t packedSize = 0;
  std::string error;
  bool fatal = false;
};

// A job's input file, opened and closed under the build's lock: the host takes opens and
// closes from one thread at a time, and only reads from several.
class JobInput {
 public:
  JobInput(Build& build, const std::string& path) : build_(build) {
    HostTurn turn(build_);
    std::lock_guard lock(build_.mutex);
    errno = 0;
    opened_ = input_.open(build_.host, path);
    if (!opened_) reason_ = systemReason();
  }
  ~JobInput() {
    HostTurn turn(build_);
    std::lock_guard lock(build_.mutex);
    input_.close();
  }
  JobInput(const JobInput&) = delete;
  JobInput& operator=(const JobInput&) = delete;
  bool opened() const { return opened_; }
  // Why the input could not be opened, as the system says it (empty when it says nothing).
  const std::string& reason() const { return reason_; }
  InputFile& file() { return input_; }

 private:
  Build& build_;
  InputFile input_;
  bool opened_ = false;
  std::string reason_;
};

// The input fed through the encoder into the sink, block by block.
LzssStatus codeStream(Build& build, InputFile& input, uint8_t* readBuffer, LzssEncoder& encoder, JobSink& sink,
                      int64_t& read) {
  LzssStatus status = lzssBegin(encoder, build.level, LzssSink{&sink, &JobSink::callback});
  while (status == LzssStatus::ok) {
    std::size_t got = 0;
    {
      HostTurn turn(build);
      got = input.read(readBuffer, READ_SIZE);
    }
    if (got == 0) break;
    read += static_cast<int64_t>(got);
    build.inputRead += static_cast<int64_t>(got);
    status = lzssFeed(encoder, std::span<const uint8_t>(readBuffer, got));
  }
  if (status == LzssStatus::ok) status = lzssFinish(encoder);
  if (status == LzssStatus::ok && !sink.flush()) status = LzssStatus::sinkFailed;
  return status;
}

// Codes the entry again to the length its slot wants, with the whole input at hand: made
// at the best level when too long, less tightly when too short. The new code replaces what
// the sink handed on.
EntryResult fitEntry(Build& build, std::size_t index, InputFile& input, JobSink& sink) {
  const std::string& path = build.request.inputs[index];
  const Slot& slot = build.slots[index];
  const int64_t size = build.inputSizes[index];
  std::unique_ptr<uint8_t[]> bytes;
  if (!readWhole(build, input, size, bytes)) {
    return {0, "not enough memory to hold " + path + " while it is fitted to its sectors", true};
  }
  std::vector<uint8_t> code;
  const LzssFitResult result = lzssEncodeWithin(std::span<const uint8_t>(bytes.get(), static_cast<std::size_t>(size)),
                                                build.level, slot.allowed.min, slot.allowed.max, code);
  bytes.reset();
  if (result.fit != LzssFit::fits) return {0, fitMessage(slot, result), result.fit == LzssFit::noMemory};
  CodePiece restart;
  restart.restart = true;
  CodePiece all;
  all.bytes = std::move(code);
  if (sink.push(std::move(restart)) && sink.push(std::move(all))) return {result.packedSize, "", false};
  return {};
}

// Codes an opened input: the code goes to the writer through the sink as it is made.
EntryResult codeOpenedEntry(Build& build, std::size_t index, InputFile& input, uint8_t* readBuffer,
                            LzssEncoder& encoder) {
  const std::string& path = build.request.inputs[index];
  const Slot& slot = build.slots[index];
  JobSink sink{build, index, {}, 0, build.like ? slot.allowed.max : INT64_MAX, false, false};
  int64_t read = 0;
  const LzssStatus status = codeStream(build, input, readBuffer, encoder, sink, read);
  const int64_t packed = lzssPackedSize(encoder);
  if (status == LzssStatus::noMemory || sink.noMemory) return {0, "not enough memory to code " + path, true};
  if (status == LzssStatus::tooLarge) {
    return {0, path + " codes to more than an entry can hold (" + withThousands(MAX_PACKED_SIZE) + " bytes)", true};
  }
  if (status == LzssStatus::sinkFailed && !sink.overLimit) return {};  // the run is stopping anyway
  if (status == LzssStatus::ok && read != build.inputSizes[index]) {
    return {0, path + " could not be read whole (it changed, or a read failed)", true};
  }
  if (build.like && (sink.overLimit || packed < slot.allowed.min)) return fitEntry(build, index, input, sink);
  return {packed, "", false};
}

// encoder is the job's own, begun afresh for every entry (its memory is kept between them).
// The input is closed before the writer learns that the entry is done.
void codeEntry(Build& build, std::size_t index, uint8_t* readBuffer, LzssEncoder& encoder) {
  EntryResult result;
  {
    JobInput input(build, build.request.inputs[index]);
    result = input.opened() ? codeOpenedEntry(build, index, input.file(), readBuffer, encoder)
                            : EntryResult{0, "cannot open " + build.request.inputs[index] + input.reason(), true};
  }
  finishEntry(build, index, result.packedSize, std::move(result.error), result.fatal);
}

void runJob(Build& build) {
  std::unique_ptr<uint8_t[]> readBuffer(new (std::nothrow) uint8_t[READ_SIZE]);
  LzssEncoder encoder;
  for (;;) {
    std::size_t index;
    {
      std::unique_lock lock(build.mutex);
      build.changed.wait(lock, [&] {
        return build.stop || build.nextToTake >= build.work.size() ||
               (build.nextToTake < build.writing + build.window && build.held < HELD_LIMIT);
      });
      if (build.stop || build.nextToTake >= build.work.size()) return;
      index = build.nextToTake++;
    }
    if (!readBuffer) {
      finishEntry(build, index, 0, "not enough memory to read " + build.request.inputs[index], true);
      return;
    }
    codeEntry(build, index, readBuffer.get(), encoder);
  }
}

bool writeZeros(OutputFile& out, int64_t from, int64_t to) {
  static constexpr uint8_t ZEROS[4096] = {};
  if (to <= from) return true;
  out.seekAbsolute(from);
  while (from < to) {
    const auto n = static_cast<std::size_t>(std::min<int64_t>(to - from, sizeof ZEROS));
    if (out.write(ZEROS, n) != n) return false;
    from += static_cast<int64_t>(n);
  }
  return true;
}

bool writeHeader(OutputFile& out, int64_t offset, uint8_t reserved, int64_t packedSize) {
  uint8_t header[ENTRY_HEADER_SIZE];
  storeEntryHeader(header, reserved, static_cast<int32_t>(packedSize));
  out.seekAbsolute(offset);
  return out.write(header, sizeof header) == sizeof header;
}

struct Failure {
  std::size_t index;
  std::string text;
};

void drawProgress(Build& build, std::size_t entry, int64_t total) {
  const int64_t read = build.inputRead.load();
  const int64_t percent = total > 0 ? read * 100 / total : 100;
  build.progress("torvex-pack: writing entry " + std::to_string(entry) + " of " +
                 std::to_string(build.work.size()) + ", " + std::to_string(percent) + " % of the input coded");
}

// Writes the entries in order as their code arrives; false after a failure that ends the
// run, or when the work file refused bytes (writeFailed).
bool writeEntries(Build& build, OutputFile& out, bool& writeFailed) {
  int64_t next = 0;  // where an entry goes without --like
  int64_t totalInput = 0;
  for (const int64_t size : build.inputSizes) totalInput += size;
  auto lastDrawn = std::chrono::steady_clock::now();
  for (std::size_t index = 0; index < build.work.size(); ++index) {
    Slot& slot = build.slots[index];
    if (!build.like) slot.offset = next;
    {
      std::lock_guard lock(build.mutex);
      build.writing = index;
      build.changed.notify_all();
    }
    const int64_t limit = build.like ? slot.allowed.max : MAX_PACKED_SIZE;
    int64_t written = 0;
    {
      HostTurn turn(build);
      out.seekAbsolute(slot.offset + ENTRY_HEADER_SIZE);
    }
    for (;;) {
      CodePiece piece;
      bool finished = false;
      {
        std::unique_lock lock(build.mutex);
        const auto ready = [&] { return !build.work[index].pieces.empty() || build.work[index].done; };
        // Looked at again now and then for Ctrl-C and for the progress line.
        build.changed.wait_for(lock, std::chrono::milliseconds(100), ready);
        EntryWork& entry = build.work[index];
        if (!entry.pieces.empty()) {
          piece = std::move(entry.pieces.front());
          entry.pieces.pop_front();
          build.held -= static_cast<int64_t>(piece.bytes.size());
          build.changed.notify_all();
        } else if (entry.done) {
          finished = true;
        }
      }
      bool breakRequested = false;
      {
        HostTurn turn(build);
        if (build.progress && std::chrono::steady_clock::now() - lastDrawn > std::chrono::milliseconds(100)) {
          drawProgress(build, index, totalInput);
          lastDrawn = std::chrono::steady_clock::now();
        }
        breakRequested = build.host.consoleBreak();
      }
      if (breakRequested) {
        std::lock_guard lock(build.mutex);
        build.interrupted = true;
        build.stop = true;
        build.changed.notify_all();
        return false;
      }
      if (finished) break;
      if (piece.restart) {
        written = 0;
        HostTurn turn(build);
        out.seekAbsolute(slot.offset + ENTRY_HEADER_SIZE);
        continue;
      }
      const auto room = static_cast<std::size_t>(std::clamp<int64_t>(limit - written, 0, INT64_MAX));
      const std::size_t n = std::min(room, piece.bytes.size());
      HostTurn turn(build);
      if (!writeFailed && n > 0 && out.write(piece.bytes.data(), n) != n) writeFailed = true;
      written += static_cast<int64_t>(piece.bytes.size());
    }
    EntryWork& entry = build.work[index];  // done: its job no longer changes it
    bool stopping;
    {
      std::lock_guard lock(build.mutex);
      stopping = build.stop;
    }
    if (!entry.error.empty() || stopping) {
      // Entries that do not fit are all named; any other failure ends the run here.
      if (entry.fatal || stopping) return false;
      continue;
    }
    const int64_t packed = entry.packedSize;
    const int64_t end = build.like ? slot.end : slot.offset + entrySpan(static_cast<int32_t>(packed));
    HostTurn turn(build);
    if (!writeHeader(out, slot.offset, slot.reserved, packed) ||
        !writeZeros(out, slot.offset + ENTRY_HEADER_SIZE + packed, end)) {
      writeFailed = true;
    }
    if (writeFailed) {
      std::lock_guard lock(build.mutex);
      build.stop = true;
      build.changed.notify_all();
      return false;
    }
    next = end;
  }
  return true;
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

// A failure of the build: the text of its last line, and the exit status.
struct BuildFailure {
  std::string message;
  int status = EXIT_FAILURE_STATUS;
};

// OUT, its backup and the work file are not among the files the run reads.
std::optional<BuildFailure> checkPaths(Host& host, const BuildArguments& request, const std::string& backupPath) {
  // An existing OUT is kept under its .BAK name: an OUT of that name would be its own backup.
  if (upperAscii(splitPath(request.output).extension) == EXT_BACKUP) {
    return BuildFailure{request.output + " has the extension .BAK, which its own backup would take; name another OUT"};
  }
  // Nothing the run reads may be what it writes, replaces or moves aside.
  std::vector<std::string> readPaths = request.inputs;
  if (!request.like.empty()) readPaths.push_back(request.like);
  for (const std::string& path : readPaths) {
    for (const std::string* written : {&request.output, &backupPath}) {
      if (sameFile(host, path, *written)) {
        return BuildFailure{*written == request.output
                                ? request.output + " is also an input (" + path + "); nothing was written"
                                : *written + ", which the build needs, is also an input (" + path +
                                      "); nothing was written"};
      }
    }
  }
  // Pipes, FIFOs and devices are refused before anything is read, and so is an OUT that
  // cannot be a file.
  std::string error;
  for (const std::string& path : readPaths) {
    if (notRegularFile(host, path, error)) return BuildFailure{error};
  }
  if (notAnOutputFile(host, request.output, error)) return BuildFailure{error};
  return std::nullopt;
}

// Every input can be opened; its size is taken.
std::optional<BuildFailure> measureInputs(Host& host, const BuildArguments& request, Build& build) {
  const std::size_t count = request.inputs.size();
  build.slots.resize(count);
  build.inputSizes.resize(count);
  for (std::size_t k = 0; k < count; ++k) {
    FileFacts facts;
    errno = 0;
    const int fd = host.openRead(request.inputs[k]);
    if (fd == -1) return BuildFailure{"cannot open " + request.inputs[k] + systemReason()};
    host.closeFile(fd);
    if (!host.fileFacts(request.inputs[k], facts)) return BuildFailure{"cannot open " + request.inputs[k] + systemReason()};
    build.inputSizes[k] = facts.size;
  }
  return std::nullopt;
}

// The original of --like, open for the copy of the bytes behind its last entry.
struct Original {
  InputFile file;
  int64_t size = 0;
  int64_t trailingFrom = 0;
};

// With --like, every entry keeps the original's place, reserved byte and sectors, and the
// bytes behind the last entry are the original's.
std::optional<BuildFailure> layOutLike(Host& host, const BuildArguments& request, Build& build, Original& original) {
  const std::size_t count = request.inputs.size();
  FileFacts facts;
  errno = 0;
  if (!original.file.open(host, request.like) || !host.fileFacts(request.like, facts)) {
    return BuildFailure{"cannot open " + request.like + systemReason()};
  }
  original.size = facts.size;
  std::vector<Slot> slots;
  // torvex's own walk: the entries it reads are the ones to keep.
  const ArchiveEntryInfo end = walkArchive(original.file, [&](int, const ArchiveEntryInfo& entry) {
    Slot slot;
    slot.offset = entry.offset;
    slot.reserved = entry.header.reserved;
    slot.sectors = sectorsOfPackedSize(entry.header.packedSize);
    slot.allowed = packedRangeOfSectors(slot.sectors);
    slot.end = entry.next();
    slots.push_back(slot);
    return true;
  });
  // A header the file's size says is there but that could not be read is a failed read,
  // not the end of the archive.
  if (end.check == EntryCheck::cutShort && end.offset + ENTRY_HEADER_SIZE <= original.size) {
    return BuildFailure{"cannot read " + request.like + " whole"};
  }
  if (slots.size() != count) {
    return BuildFailure{request.like + " holds " + std::to_string(slots.size()) +
                            (slots.size() == 1 ? " entry" : " entries") + ", but " + std::to_string(count) +
                            (count == 1 ? " file was" : " files were") + " given",
                        EXIT_USAGE_STATUS};
  }
  Slot& last = slots.back();
  if (last.end > original.size) {
    // The original ends inside its last entry's sectors: so must the new one.
    last.allowed.max = std::min(last.allowed.max, original.size - last.offset - ENTRY_HEADER_SIZE);
    last.end = original.size;
  }
  original.trailingFrom = std::min(end.offset, original.size);
  build.slots = std::move(slots);
  return std::nullopt;
}

// The work file of the new archive, under a name of its own beside OUT: closed and removed
// when the build gives up on it.
class BuildWork {
 public:
  BuildWork(Host& host, std::string output) : host_(host), output_(std::move(output)) {}
  ~BuildWork() {
    if (!created_) return;
    out_.close();
    host_.removeFile(path_);
  }
  BuildWork(const BuildWork&) = delete;
  BuildWork& operator=(const BuildWork&) = delete;
  bool create() { return created_ = createOutputWork(host_, output_, out_, path_); }
  const std::string& path() const { return path_; }
  OutputFile& out() { return out_; }
  // Closes the file; false (and the file removed) when its bytes did not all reach it.
  bool close() {
    created_ = false;
    if (out_.close()) return true;
    host_.removeFile(path_);
    return false;
  }

 private:
  Host& host_;
  std::string output_;
  std::string path_;
  OutputFile out_;
  bool created_ = false;
};

// The entries coded by the jobs and written in order. Entries that failed add their lines
// to errors.
std::optional<BuildFailure> codeEntries(Build& build, const BuildArguments& request, const ProgressLine& progress,
                                        OutputFile& out, const std::string& workPath, std::string& errors) {
  const std::size_t count = request.inputs.size();
  // A host that takes calls from one thread at a time gets a single job, which takes turns
  // with the writer.
  build.serialHost = !build.host.readsFromSecondThread();
  const int wanted = build.serialHost ? 1 : request.jobs > 0 ? request.jobs : processorsAvailable();
  const int jobs = std::clamp<int>(wanted, 1, static_cast<int>(std::max<std::size_t>(count, 1)));
  build.work.resize(count);
  build.window = static_cast<std::size_t>(jobs) * 64;
  std::vector<std::thread> threads;
  try {
    for (int k = 0; k < jobs; ++k) threads.push_back(startSignalBlockedThread([&build] { runJob(build); }));
  } catch (const std::exception&) {
    if (threads.empty()) return BuildFailure{"cannot start a thread to code the entries"};
  }
  bool writeFailed = false;
  const bool complete = writeEntries(build, out, writeFailed);
  {
    std::lock_guard lock(build.mutex);
    build.stop = true;
    build.changed.notify_all();
  }
  for (std::thread& thread : threads) thread.join();
  if (progress) progress("");

  if (build.interrupted) return BuildFailure{"interrupted; " + request.output + " was not written"};
  std::vector<Failure> failures;
  for (std::size_t k = 0; k < count; ++k) {
    if (!build.work[k].error.empty()) failures.push_back({k, build.work[k].error});
  }
  if (!failures.empty()) {
    for (const Failure& failure : failures) errors += "torvex-pack: " + entryPrefix(failure.index) + failure.text + "\n";
    return BuildFailure{request.output + " was not written"};
  }
  if (writeFailed) return BuildFailure{"cannot write " + workPath + "; " + request.output + " was not written"};
  if (!complete) return BuildFailure{request.output + " was not written"};
  return std::nullopt;
}

// The bytes behind the last entry's sectors, as the original has them.
std::optional<BuildFailure> copyTrailingBytes(const BuildArguments& request, Original& original, OutputFile& out,
                                              const std::string& workPath) {
  if (original.trailingFrom >= original.size) return std::nullopt;
  original.file.seekAbsolute(original.trailingFrom);
  out.seekAbsolute(original.trailingFrom);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[READ_SIZE]);
  if (!buffer) return BuildFailure{"not enough memory to copy the bytes behind the last entry"};
  int64_t at = original.trailingFrom;
  while (at < original.size) {
    const auto want = static_cast<std::size_t>(std::min<int64_t>(original.size - at, READ_SIZE));
    const std::size_t got = original.file.read(buffer.get(), want);
    if (got != want) return BuildFailure{"cannot read " + request.like + " whole"};
    if (out.write(buffer.get(), got) != got) {
      return BuildFailure{"cannot write " + workPath + "; " + request.output + " was not written"};
    }
    at += static_cast<int64_t>(got);
  }
  return std::nullopt;
}

}  // namespace

CommandOutcome runBuildCommand(Host& host, const BuildArguments& request, const ProgressLine& progress) {
  std::string errors;  // lines for standard error, gathered before the final one
  const auto fail = [&](const BuildFailure& failure) {
    CommandOutcome outcome = commandFailure(failure.message);
    outcome.errors = errors + outcome.errors;
    outcome.status = failure.status;
    return outcome;
  };
  const std::string backupPath = backupPathFor(request.output);

  if (auto failure = checkPaths(host, request, backupPath)) return fail(*failure);
  Build build(host, request, progress);
  build.level = request.best ? LzssLevel::best : LzssLevel::standard;
  build.like = !request.like.empty();
  if (auto failure = measureInputs(host, request, build)) return fail(*failure);
  Original original;
  if (build.like) {
    if (auto failure = layOutLike(host, request, build, original)) return fail(*failure);
  }

  // The work file takes a fresh name of its own beside OUT, which no input can have.
  BuildWork work(host, request.output);
  errno = 0;
  if (!work.create()) return fail({cannotCreate(host, request.output)});
  const std::string& workPath = work.path();
  if (auto failure = codeEntries(build, request, progress, work.out(), workPath, errors)) return fail(*failure);
  if (build.like) {
    if (auto failure = copyTrailingBytes(request, original, work.out(), workPath)) return fail(*failure);
  }
  original.file.close();
  if (!work.close()) return fail({"cannot write " + workPath + "; " + request.output + " was not written"});

  // The new archive takes OUT's name; an OUT already there is kept under the .BAK name.
  std::string keptAs;
  switch (placeWorkFile(host, workPath, request.output, keptAs)) {
    case PlaceOutcome::placed:
      break;
    case PlaceOutcome::notKept:
      return fail({"cannot keep " + request.output + " as " + backupPath + "; nothing was replaced"});
    case PlaceOutcome::notRenamed:
      return fail({"cannot rename " + workPath + " to " + request.output + "; nothing was replaced"});
  }
  // One line on success: what was written where, and where the old file went.
  CommandOutcome done;
  FileFacts written;
  const int64_t size = host.fileFacts(request.output, written) ? written.size : 0;
  const std::size_t count = request.inputs.size();
  done.output = "built " + request.output + ": " + withThousands(static_cast<int64_t>(count)) +
                (count == 1 ? " entry, " : " entries, ") + withThousands(size) + " bytes" +
                (keptAs.empty() ? std::string() : "; the old file kept as " + keptAs) + "\n";
  return done;
}

}  // namespace torvex::pack
