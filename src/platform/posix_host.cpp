#include "platform/posix_host.h"

#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "common/path.h"
#include "platform/native_host.h"
#include "platform/posix_names.h"

namespace torvex {

namespace {

// The one piece of process-wide state: a signal handler can only leave a flag. The flag
// is taken by consoleBreak; the signal's number stays for the exit status.
volatile sig_atomic_t interruptPending = 0;
volatile sig_atomic_t interruptingSignal = 0;

extern "C" void noteInterrupt(int signalNumber) {
  interruptPending = 1;
  interruptingSignal = signalNumber;
}

// A system call, made again for as long as a signal interrupts it.
template <typename Call>
auto retryInterrupted(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace

void preparePosixProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened != -1 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
  }
  struct sigaction action {};
  action.sa_handler = noteInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // A terminal hanging up and a plain kill stop the run as Ctrl-C does: at the next poll,
  // the unit under way finished and no work file left.
  for (const int stopping : {SIGINT, SIGTERM, SIGHUP}) sigaction(stopping, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
#if defined(__GLIBC__)
  // Every file's buffers, and every picture's, are obtained and released again per file.
  // Left to itself the allocator hands the freed pages back to the system after each file
  // and serves the larger buffers with fresh mappings, so that every file faults its
  // buffers in anew; keeping a few MiB of freed memory in the process spares that.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
}

int interruptSignal() { return interruptingSignal; }

bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool environmentLocaleIsUtf8() {
  // Only asked, then the C locale again: nothing else of the tool depends on the locale.
  if (setlocale(LC_CTYPE, "") == nullptr) return false;
  const char* codeset = nl_langinfo(CODESET);
  const bool utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  setlocale(LC_CTYPE, "C");
  return utf8;
}

PosixHost::PosixHost(std::string baseDirectory, bool utf8Names)
    : baseDirectory_(std::move(baseDirectory)), utf8Names_(utf8Names) {}

namespace {

std::string underBase(const std::string& baseDirectory, const std::string& mapped) {
  if (baseDirectory.empty() || (!mapped.empty() && mapped[0] == '/')) return mapped;
  if (mapped.empty()) return baseDirectory;
  return baseDirectory + "/" + mapped;
}

// The mark as a character of its own, not the second byte of one (81 7C is a character).
bool holdsMark(std::string_view path) {
  for (std::size_t i = 0; i < path.size(); i += characterLength(path, i)) {
    if (path[i] == NO_SHIFT_JIS_FORM) return true;
  }
  return false;
}

bool anythingNamed(const std::string& target) {
  struct stat info {};
  return lstat(target.c_str(), &info) == 0;
}

}  // namespace

std::string PosixHost::resolve(const std::string& path) const {
  // The separators are found in the Shift_JIS bytes (a 5C that ends a double-byte character
  // is none); the path then goes to the file system in its form there.
  const std::string mapped = hostPath(path);
  if (!utf8Names_) return underBase(baseDirectory_, mapped);
  return underBase(baseDirectory_, shiftJisToUtf8(mapped).value_or(mapped));
}

std::string PosixHost::resolveExisting(const std::string& path) const {
  std::string target = resolve(path);
  if (!utf8Names_) return target;
  // An ASCII name (or one that is no Shift_JIS) has one form only: nothing to look up.
  const std::string asBytes = underBase(baseDirectory_, hostPath(path));
  if (asBytes == target || anythingNamed(target)) return target;
  return anythingNamed(asBytes) ? asBytes : target;
}

std::string PosixHost::nameForText(std::string_view text) const {
  if (!utf8Names_) return std::string(text);
  return shiftJisToUtf8(text).value_or(std::string(text));
}

std::string PosixHost::textFromSystem(std::string_view text) const {
  return utf8Names_ ? nameFromUtf8System(text) : std::string(text);
}

bool PosixHost::refusedName(const char* what, const std::string& path, bool existing) {
  if (!utf8Names_ || !holdsMark(path)) return false;
  const std::string target = existing ? resolveExisting(path) : resolve(path);
  if (existing && anythingNamed(target)) return false;
  noteFailure(what, target,
              "a character of the name has no Shift_JIS form (shown as |); "
              "LC_ALL=C takes names as the bytes they are");
  errno = EILSEQ;
  return true;
}

bool PosixHost::isBeingRead(const std::string& path, bool followLinks) const {
  if (!anyInput()) return false;
  struct stat info {};
  const std::string target = resolveExisting(path);
  if ((followLinks ? stat(target.c_str(), &info) : lstat(target.c_str(), &info)) != 0) return false;
  const std::lock_guard<std::mutex> lock(tables_);
  for (const auto& [fd, identity] : inputs_) {
    if (identity.first == info.st_dev && identity.second == info.st_ino) return true;
  }
  return false;
}

bool PosixHost::isLastNameOfInput(const std::string& path) const {
  if (!isBeingRead(path, false)) return false;
  struct stat info {};
  return lstat(resolveExisting(path).c_str(), &info) != 0 || info.st_nlink <= 1;
}

void PosixHost::noteFailure(const char* what, const std::string& target, const char* reason) {
  std::string text = std::string(what) + " " + target + ": " + reason;
  const std::lock_guard<std::mutex> lock(tables_);
  failures_[std::this_thread::get_id()] = Failure{.text = std::move(text), .reason = reason};
}

void PosixHost::clearFailure() {
  const std::lock_guard<std::mutex> lock(tables_);
  failures_.erase(std::this_thread::get_id());
}

std::string PosixHost::lastErrorText() const {
  const std::lock_guard<std::mutex> lock(tables_);
  const auto failure = failures_.find(std::this_thread::get_id());
  return failure != failures_.end() ? failure->second.text : std::string();
}

std::string PosixHost::lastErrorReason() const {
  const std::lock_guard<std::mutex> lock(tables_);
  const auto failure = failures_.find(std::this_thread::get_id());
  return failure != failures_.end() ? failure->second.reason : std::string();
}

void PosixHost::noteFailure(const char* what, const std::string& target, int error) {
  noteFailure(what, target, std::strerror(error));
}

void PosixHost::noteCreateFailure(const std::string& target, int error) {
  // A folder that is not there is what the user has to mend, not the file's own name (a
  // work file's name says nothing to anyone).
  if (error == ENOENT) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 && errno == ENOENT) {
      noteFailure("cannot create files in", folder, "that folder does not exist");
      return;
    }
  }
  noteFailure("cannot create", target, error);
}

void PosixHost::noteDescriptor(int fd, const std::string& target) {
  const std::lock_guard<std::mutex> lock(tables_);
  failures_.erase(std::this_thread::get_id());
  paths_[fd] = target;
}

std::string PosixHost::pathOf(int fd) const {
  const std::lock_guard<std::mutex> lock(tables_);
  const auto known = paths_.find(fd);
  return known != paths_.end() ? known->second : std::string();
}

bool PosixHost::anyInput() const {
  const std::lock_guard<std::mutex> lock(tables_);
  return !inputs_.empty();
}

int PosixHost::openRead(const std::string& path) {
  if (refusedName("cannot open", path, true)) return -1;
  const std::string target = resolveExisting(path);
  // Without O_NONBLOCK a FIFO would wait in open() for a writer that may never come.
  const int fd = retryInterrupted([&] { return open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
  if (fd == -1) {
    noteFailure("cannot open", target, errno);
    return -1;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = errno;
    if (S_ISDIR(info.st_mode)) {
      noteFailure("cannot open", target, EISDIR);
    } else if (info.st_mode != 0) {
      noteFailure("cannot open", target, "it is not a regular file");
    } else {
      noteFailure("cannot open", target, error);
    }
    close(fd);
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  {
    const std::lock_guard<std::mutex> lock(tables_);
    inputs_[fd] = {info.st_dev, info.st_ino};
  }
  noteDescriptor(fd, target);
  return fd;
}

int PosixHost::createOutput(const std::string& path) {
  if (refusedName("cannot create", path, false)) return -1;
  const std::string target = resolve(path);
  // Truncating goes through links, so the file a link leads to counts.
  if (isBeingRead(path, true)) {
    noteFailure("cannot create", target, "it is the file being converted");
    errno = EBUSY;
    return -1;
  }
  const int fd =
      retryInterrupted([&] { return open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); });
  if (fd == -1) {
    noteCreateFailure(target, errno);
  } else {
    noteDescriptor(fd, target);
  }
  return fd;
}

int PosixHost::createWork(const std::string& path, bool ownerOnly) {
  if (refusedName("cannot create", path, false)) return -1;
  const std::string target = resolve(path);
  const auto createFresh = [&target, ownerOnly] {
    return retryInterrupted([&] {
      return open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ownerOnly ? 0600 : 0666);
    });
  };
  // The name is mostly free. When something holds it, that is removed and the file created
  // once more; if it cannot be removed, the second exclusive create fails.
  // A file created fresh cannot be an input; only a name that is taken is looked at.
  int fd = createFresh();
  if (fd == -1 && errno == EEXIST) {
    if (isBeingRead(path, false)) {
      noteFailure("cannot create", target, "it is the file being converted");
      errno = EBUSY;
      return -1;
    }
    unlink(target.c_str());
    fd = createFresh();
  }
  if (fd == -1) {
    noteCreateFailure(target, errno);
  } else {
    noteDescriptor(fd, target);
  }
  return fd;
}

std::string PosixHost::uniqueName(const std::string& base, const std::string& extension) {
  char unique[32];
  std::snprintf(unique, sizeof unique, "-%lX-%X", static_cast<unsigned long>(getpid()), uniqueNames_++);
  return base + unique + extension;
}

int PosixHost::createUniqueWork(const std::string& base, const std::string& extension, bool ownerOnly,
                                std::string& path) {
  // The process number keeps runs apart, the count the work files of one run; a name that
  // is taken all the same (a run on another machine sharing the directory, a file left
  // behind) is passed over for the next count. A fresh name is never an input.
  if (refusedName("cannot create", base + extension, false)) return -1;
  constexpr int TRIES = 1000;
  for (int attempt = 0; attempt < TRIES; ++attempt) {
    path = uniqueName(base, extension);
    const std::string target = resolve(path);
    const int fd = retryInterrupted([&] {
      return open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ownerOnly ? 0600 : 0666);
    });
    if (fd != -1) {
      noteDescriptor(fd, target);
      return fd;
    }
    if (errno != EEXIST) {
      noteCreateFailure(target, errno);
      return -1;
    }
  }
  noteFailure("cannot create", resolve(base + extension), "every name tried for a work file is taken");
  errno = EEXIST;
  return -1;
}

bool PosixHost::linkUnique(const std::string& from, const std::string& base, const std::string& extension,
                           std::string& path) {
  if (refusedName("cannot link", from, true)) return false;
  const std::string source = resolveExisting(from);
  constexpr int TRIES = 1000;
  for (int attempt = 0; attempt < TRIES; ++attempt) {
    path = uniqueName(base, extension);
    const std::string target = resolve(path);
    // link() takes a symbolic link as itself, as a rename would.
    if (link(source.c_str(), target.c_str()) == 0) return true;
    if (errno != EEXIST) {
      noteFailure("cannot link", source + " to " + target, errno);
      return false;
    }
  }
  return false;
}

int64_t PosixHost::readAt(int fd, void* buffer, std::size_t size, int64_t offset) {
  const auto got = retryInterrupted([&] { return pread(fd, buffer, size, static_cast<off_t>(offset)); });
  if (got == -1) {
    const int error = errno;
    noteFailure("cannot read", pathOf(fd), error);
    errno = error;
  }
  return static_cast<int64_t>(got);
}

int64_t PosixHost::writeAt(int fd, const void* data, std::size_t size, int64_t offset) {
  const auto put = retryInterrupted([&] { return pwrite(fd, data, size, static_cast<off_t>(offset)); });
  if (put == -1) {
    const int error = errno;
    noteFailure("cannot write", pathOf(fd), error);
    errno = error;
  }
  return static_cast<int64_t>(put);
}

int64_t PosixHost::copyAt(int from, int64_t fromOffset, int to, int64_t toOffset, std::size_t size) {
#if defined(__linux__)
  off_t in = static_cast<off_t>(fromOffset);
  off_t out = static_cast<off_t>(toOffset);
  const auto copied = retryInterrupted([&] { return copy_file_range(from, &in, to, &out, size, 0); });
  if (copied > 0) return static_cast<int64_t>(copied);
  // 0 is the end of the file, or (on a file system that copies nothing this way) no answer:
  // a plain read tells. So does it where this kind of copy is refused between these files.
  if (copied == -1) {
    switch (errno) {
      case EXDEV:
      case EINVAL:
      case ENOSYS:
      case EOPNOTSUPP:
      case EPERM:
        break;
      default:
        noteCopyFailure(from, fromOffset, to);
        return -1;
    }
  }
#endif
  return Host::copyAt(from, fromOffset, to, toOffset, size);
}

void PosixHost::noteCopyFailure(int from, int64_t fromOffset, int to) {
  const int error = errno;
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      noteFailure("cannot write", pathOf(to), error);
      break;
    default: {
      // Either side may have failed (EIO, say): a read of one byte where the copy began
      // tells whether the file read is at fault.
      uint8_t probe = 0;
      if (retryInterrupted([&] { return pread(from, &probe, 1, static_cast<off_t>(fromOffset)); }) == -1) {
        noteFailure("cannot read", pathOf(from), errno);
      } else {
        noteFailure("cannot write", pathOf(to), error);
      }
    }
  }
  errno = error;
}

int PosixHost::closeFile(int fd) {
  std::string target;
  {
    const std::lock_guard<std::mutex> lock(tables_);
    inputs_.erase(fd);
    const auto known = paths_.find(fd);
    if (known != paths_.end()) {
      target = std::move(known->second);
      paths_.erase(known);
    }
  }
  // After close() fails with EINTR the descriptor is gone on Linux: never retry.
  if (close(fd) == 0 || errno == EINTR) return 0;
  noteFailure("cannot write", target, errno);
  return -1;
}

bool PosixHost::nameTaken(const std::string& path) {
  struct stat info {};
  if (lstat(resolveExisting(path).c_str(), &info) == 0) return !S_ISDIR(info.st_mode);
  switch (errno) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EACCES:
      return false;  // nothing there, or nothing that could be reached to replace it
    default:
      return true;
  }
}

namespace {

FileFacts factsOf(const struct stat& info) {
  return {.device = static_cast<uint64_t>(info.st_dev),
          .inode = static_cast<uint64_t>(info.st_ino),
          .size = static_cast<int64_t>(info.st_size),
          .regular = S_ISREG(info.st_mode),
          .directory = S_ISDIR(info.st_mode)};
}

}  // namespace

bool PosixHost::fileFacts(const std::string& path, FileFacts& facts) {
  struct stat info {};
  if (stat(resolveExisting(path).c_str(), &info) != 0) return false;
  facts = factsOf(info);
  return true;
}

bool PosixHost::openFileFacts(int fd, FileFacts& facts) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  facts = factsOf(info);
  return true;
}

bool PosixHost::isSymbolicLink(const std::string& path) {
  struct stat info {};
  return lstat(resolveExisting(path).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

RenameOutcome PosixHost::renameFile(const std::string& from, const std::string& to) {
  if (refusedName("cannot rename", from, true) || refusedName("cannot rename", to, false)) {
    return RenameOutcome::failed;
  }
  const std::string source = resolveExisting(from);
  const std::string target = resolve(to);
  // A file being converted may be moved out of the way (it is read on through its
  // descriptor), but only onto a free name: whatever holds the new name, an earlier backup
  // that may be this very file's original among them, stays as it is.
  if (isBeingRead(from, false)) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return RenameOutcome::ok;
    }
    if (errno != EINVAL && errno != ENOSYS) {
      noteFailure("cannot rename", source + " to " + target, errno);
      return RenameOutcome::failed;
    }
#endif
    struct stat info {};
    if (lstat(target.c_str(), &info) == 0 || errno != ENOENT) {
      noteFailure("cannot rename", source + " to " + target, "it is the file being converted, and that name is taken");
      return RenameOutcome::failed;
    }
    if (rename(source.c_str(), target.c_str()) == 0) return RenameOutcome::ok;
    noteFailure("cannot rename", source + " to " + target, errno);
    return RenameOutcome::failed;
  }
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  // Mostly the new name is free, and a move that takes only a free name replaces nothing.
  // Anything else (a taken name, a file system without this kind of move) goes the long way.
  if (anyInput() &&
      renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return RenameOutcome::ok;
  }
#endif
  // Moving an input away keeps it; replacing its last name would not.
  if (isLastNameOfInput(to)) {
    noteFailure("cannot rename", source + " to " + target, "that name is the file being converted");
    return RenameOutcome::failed;
  }
  if (rename(source.c_str(), target.c_str()) == 0) return RenameOutcome::ok;
  const int error = errno;
  noteFailure("cannot rename", source + " to " + target, error);
  switch (error) {
    case EACCES:
    case EPERM:
    case EEXIST:
    case ENOTEMPTY:
    case EISDIR:
    case EBUSY:
      return RenameOutcome::denied;
    default:
      return RenameOutcome::failed;
  }
}

int PosixHost::removeFile(const std::string& path) {
  if (isLastNameOfInput(path)) return -1;
  return unlink(resolveExisting(path).c_str()) == 0 ? 0 : -1;
}

int PosixHost::makeDirectory(const std::string& path) {
  const std::string where = resolve(path);
  if (mkdir(where.c_str(), 0777) == 0) return 0;
  noteFailure("cannot make the folder", where, errno);
  return -1;
}

int PosixHost::removeDirectory(const std::string& path) {
  const std::string where = resolve(path);
  if (rmdir(where.c_str()) == 0) return 0;
  noteFailure("cannot remove the folder", where, errno);
  return -1;
}

std::optional<int64_t> PosixHost::freeSpace(const std::string& folder) {
  struct statvfs space {};
  if (statvfs(resolveExisting(folder.empty() ? std::string(".") : folder).c_str(), &space) != 0) return std::nullopt;
  const uint64_t bytes = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
  return static_cast<int64_t>(std::min<uint64_t>(bytes, INT64_MAX));
}

Host::NameState PosixHost::nameState(const std::string& path) {
  const std::string where = resolve(path);
  struct stat info {};
  if (lstat(where.c_str(), &info) != 0) return errno == ENOENT ? NameState::free : NameState::other;
  if (!S_ISDIR(info.st_mode)) return NameState::other;
  DIR* dir = opendir(where.c_str());
  if (dir == nullptr) return NameState::other;
  NameState state = NameState::emptyDirectory;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      state = NameState::fullDirectory;
      break;
    }
  }
  closedir(dir);
  return state;
}

bool PosixHost::listDirectory(const std::string& directory, std::vector<std::string>& names) {
  if (refusedName("cannot read the directory", directory, true)) return false;
  std::string where = resolveExisting(directory);
  if (where.empty()) where.assign(1, '.');
  DIR* dir = opendir(where.c_str());
  if (dir == nullptr) {
    noteFailure("cannot read the directory", where, errno);
    return false;
  }
  clearFailure();
  const int dirFd = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    struct stat info {};
    if (fstatat(dirFd, entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode)) continue;
    names.push_back(utf8Names_ ? nameFromUtf8System(entry->d_name) : std::string(entry->d_name));
  }
  closedir(dir);
  return true;
}

std::optional<std::string> PosixHost::environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return utf8Names_ ? nameFromUtf8System(value) : std::string(value);
}

namespace {

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put == -1 && errno == EINTR) continue;
    if (put <= 0) return;  // nobody reads it any more; the conversion goes on
    data += put;
    size -= static_cast<std::size_t>(put);
  }
}

}  // namespace

void PosixHost::consoleWrite(const char* data, std::size_t size) { writeAll(STDOUT_FILENO, data, size); }

void PosixHost::stderrWrite(const char* data, std::size_t size) { writeAll(STDERR_FILENO, data, size); }

void prepareNativeProcess() { preparePosixProcess(); }

std::vector<std::string> nativeCommandLineWords(int argc, char** argv) {
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (environmentLocaleIsUtf8()) {
    for (std::string& word : words) word = nameFromUtf8System(word);
  }
  return words;
}

std::string localeNamesNote(const std::vector<std::string>& words) {
  if (environmentLocaleIsUtf8()) return {};
  const std::optional<std::string> word = firstUtf8Word(words);
  if (!word) return {};
  // The first of them set decides the character set, as setlocale reads them.
  const char* variable = "LANG";
  for (const char* name : {"LC_ALL", "LC_CTYPE"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      variable = name;
      break;
    }
  }
  return namesAsBytesNote(*word, variable);
}

// Names are UTF-8 where the locale's character set is; under any other locale (C, POSIX,
// none) they are the bytes they are.
std::unique_ptr<Host> makeNativeHost() { return std::make_unique<PosixHost>(std::string{}, environmentLocaleIsUtf8()); }

bool dropsComeAsPaths() { return false; }

bool consoleClosesWithProcess() { return false; }

void waitForKey() {}

bool PosixHost::consoleBreak() {
  if (interruptPending != 0) {
    interruptPending = 0;
    return true;
  }
  if (consoleInputEnded_) return false;
  struct pollfd waiting {};
  waiting.fd = STDIN_FILENO;
  waiting.events = POLLIN;
  if (poll(&waiting, 1, 0) != 1) return false;
  if ((waiting.revents & (POLLIN | POLLHUP)) == 0) {
    if ((waiting.revents & (POLLNVAL | POLLERR)) != 0) consoleInputEnded_ = true;
    return false;
  }
  unsigned char key = 0;
  const ssize_t got = retryInterrupted([&] { return read(STDIN_FILENO, &key, 1); });
  if (got == 0) consoleInputEnded_ = true;
  return got == 1 && key == 3;
}

}  // namespace torvex
