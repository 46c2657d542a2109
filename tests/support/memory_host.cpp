/*
 * Keeps a whole file system in maps so that the tool's file calls run without a disk. Each path is
 * first reduced by key(), and the result looks up shared byte strings in files_ or names in
 * directories_. An open descriptor holds its own reference to the byte string, so renaming,
 * replacing or removing a name leaves the bytes behind open descriptors alone. Counters shared by
 * the calls decide which one is made to fail, and the public fields let a test set this up and
 * read back what happened.
 */
#include "support/memory_host.h"

#include <algorithm>
#include <cstring>

#include "common/path.h"

namespace torvex::fuzz {

// Leading separators are dropped as well, so "/a//./b" and "a/b" give the same key, and "." gives
// "", the current directory. A ".." component is kept as an ordinary name.
std::string MemoryHost::key(const std::string& path) {
  const std::string mapped = hostPath(path);
  std::string result;
  std::size_t start = 0;
  while (start <= mapped.size()) {
    std::size_t end = mapped.find('/', start);
    if (end == std::string::npos) end = mapped.size();
    const std::string_view part(mapped.data() + start, end - start);
    if (!part.empty() && part != ".") {
      if (!result.empty()) result += '/';
      result += part;
    }
    start = end + 1;
  }
  return result;
}

// "out/a.bmp" gives "out"; a key without a slash gives "", which is in directories_ from the
// start.
std::string MemoryHost::parentOf(const std::string& key) {
  const std::size_t slash = key.rfind('/');
  return slash == std::string::npos ? std::string{} : key.substr(0, slash);
}

// Only the named directory is added, not its parents. Creating a file checks just the immediate
// parent, so "a/b" can be used without "a".
void MemoryHost::addDirectory(const std::string& path) { directories_.insert(key(path)); }

// Stores a new object even when the name exists, so descriptors already open keep the old bytes.
// Neither the parent directory nor the create counters are involved.
void MemoryHost::addFile(const std::string& path, std::string bytes) {
  files_[key(path)] = std::make_shared<std::string>(std::move(bytes));
}

bool MemoryHost::isFile(const std::string& path) const { return files_.count(key(path)) != 0; }

const std::string* MemoryHost::file(const std::string& path) const {
  const auto found = files_.find(key(path));
  return found == files_.end() ? nullptr : found->second.get();
}

// Shares ownership, so the bytes outlive the removal of the name, unlike the plain pointer from
// file().
std::shared_ptr<const std::string> MemoryHost::handle(const std::string& path) const {
  const auto found = files_.find(key(path));
  return found == files_.end() ? nullptr : found->second;
}

std::vector<std::string> MemoryHost::fileNames() const {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files_) names.push_back(name);
  return names;
}

// The count rises only for calls of the chosen kind, because the first test short-circuits.
// Callers that check other conditions first therefore leave calls refused by those checks out of
// the count. Exactly one call matches, and with failingCallAt 0 none does, since the count starts
// at 1.
bool MemoryHost::shouldFail(Call call) {
  if (call != failingCall || ++failingCallCount_ != failingCallAt) return false;
  ++injectedFailures;
  return true;
}

// The empty key is the current directory itself, so it cannot become a file.
bool MemoryHost::canCreate(const std::string& key) const {
  return !key.empty() && directories_.count(key) == 0 && directories_.count(parentOf(key)) != 0;
}

// Numbers are handed out upwards and not reused, so a stale descriptor cannot reach a file opened
// later and is counted as bad instead.
int MemoryHost::openDescriptor(std::shared_ptr<std::string> file, bool writable) {
  const int fd = nextDescriptor_++;
  open_[fd] = Descriptor{std::move(file), writable};
  return fd;
}

MemoryHost::Descriptor* MemoryHost::find(int fd) {
  const auto found = open_.find(fd);
  if (found == open_.end()) {
    ++badDescriptorCalls;
    return nullptr;
  }
  return &found->second;
}

int MemoryHost::openRead(const std::string& path) {
  const auto found = files_.find(key(path));
  if (found == files_.end() || shouldFail(Call::openRead)) return -1;
  return openDescriptor(found->second, false);
}

// A name refused by canCreate does not advance creates, so failCreateAt counts only creations that
// could have succeeded.
int MemoryHost::createOutput(const std::string& path) {
  const std::string name = key(path);
  if (!canCreate(name)) return -1;
  if (++creates == failCreateAt) {
    ++injectedFailures;
    return -1;
  }
  created.insert(name);
  auto& file = files_[name];
  if (file) {
    file->clear();  // truncated in place: descriptors open on it see it empty
  } else {
    file = std::make_shared<std::string>();
  }
  return openDescriptor(file, true);
}

int MemoryHost::createWork(const std::string& path, bool /*ownerOnly*/) {
  const std::string name = key(path);
  if (!canCreate(name)) return -1;
  if (++creates == failCreateAt) {
    ++injectedFailures;
    return -1;
  }
  created.insert(name);
  auto file = std::make_shared<std::string>();  // whatever held the name is gone
  files_[name] = file;
  return openDescriptor(file, true);
}

int MemoryHost::createUniqueWork(const std::string& base, const std::string& extension, bool ownerOnly,
                                 std::string& path) {
  // A name nothing holds, as a run of its own would pick one; taken names are passed over.
  do {
    // The counter is shared with linkUnique and keeps its value between calls. With base "T",
    // extension ".TMP" and the counter at 0, a taken "T-1.TMP" leads to "T-2.TMP".
    path = base + "-" + std::to_string(++uniqueNames_) + extension;
  } while (files_.count(key(path)) != 0 || directories_.count(key(path)) != 0);
  return createWork(path, ownerOnly);
}

bool MemoryHost::linkUnique(const std::string& from, const std::string& base, const std::string& extension,
                            std::string& path) {
  const auto found = files_.find(key(from));
  if (found == files_.end()) return false;
  do {
    path = base + "-" + std::to_string(++uniqueNames_) + extension;
  } while (files_.count(key(path)) != 0 || directories_.count(key(path)) != 0);
  if (!canCreate(key(path))) return false;
  created.insert(key(path));
  // Both names share one byte string, so truncating through createOutput shows under both, while
  // createWork on one name leaves the other with the old bytes.
  files_[key(path)] = found->second;  // one file under two names
  return true;
}

int64_t MemoryHost::readAt(int fd, void* buffer, std::size_t size, int64_t offset) {
  const Descriptor* open = find(fd);
  // Descriptors from the create calls are write-only, and those from openRead are read-only.
  if (open == nullptr || open->writable || offset < 0 || shouldFail(Call::read)) return -1;
  const std::string& bytes = *open->file;
  if (static_cast<uint64_t>(offset) >= bytes.size()) return 0;
  std::size_t count = std::min(size, bytes.size() - static_cast<std::size_t>(offset));
  if (readChunk != 0) count = std::min(count, readChunk);
  std::memcpy(buffer, bytes.data() + offset, count);
  return static_cast<int64_t>(count);
}

int64_t MemoryHost::writeAt(int fd, const void* data, std::size_t size, int64_t offset) {
  const Descriptor* open = find(fd);
  if (open == nullptr || !open->writable || offset < 0) return -1;
  // Testing the offset first keeps the subtraction from wrapping, and no sum is formed that could
  // overflow. With a cap of 100, offset 90 and size 20, 20 exceeds the 10 left and nothing is
  // written.
  if (static_cast<uint64_t>(offset) > fileCap || size > fileCap - static_cast<std::size_t>(offset)) {
    return -1;
  }
  std::string& bytes = *open->file;
  const std::size_t end = static_cast<std::size_t>(offset) + size;
  // A write past the end fills the gap with zeros: 5 bytes at offset 20 of a 10-byte file make it
  // 25 bytes long, with bytes 10 to 19 zero.
  if (bytes.size() < end) bytes.resize(end, '\0');
  std::memcpy(bytes.data() + offset, data, size);
  return static_cast<int64_t>(size);
}

int MemoryHost::closeFile(int fd) {
  // The lookup comes first, so a bad descriptor is counted there and does not use up an injected
  // close failure.
  if (find(fd) == nullptr) return -1;
  open_.erase(fd);  // closed even when the close reports a failure
  return shouldFail(Call::close) ? -1 : 0;
}

bool MemoryHost::nameTaken(const std::string& path) { return files_.count(key(path)) != 0; }

RenameOutcome MemoryHost::renameFile(const std::string& from, const std::string& to) {
  const std::string source = key(from);
  const std::string target = key(to);
  const auto found = files_.find(source);
  if (found == files_.end() || directories_.count(parentOf(target)) == 0 || shouldFail(Call::rename)) {
    return RenameOutcome::failed;
  }
  // Must come before the checks on the target, or denyRenameOntoExisting would refuse a rename
  // onto itself.
  if (source == target) return RenameOutcome::ok;
  if (directories_.count(target) != 0) return RenameOutcome::denied;
  if (denyRenameOntoExisting && files_.count(target) != 0) return RenameOutcome::denied;
  // Takes a reference before the erase, which destroys the map entry that found points to.
  auto file = found->second;
  files_.erase(found);
  files_[target] = std::move(file);
  return RenameOutcome::ok;
}

int MemoryHost::removeFile(const std::string& path) {
  if (shouldFail(Call::remove)) return -1;
  return files_.erase(key(path)) != 0 ? 0 : -1;
}

// Appends to names without clearing it, in key order. Only files directly inside the directory are
// listed; subdirectories and names starting with a dot are left out. For "out", the key
// "out/a.bmp" gives "a.bmp".
bool MemoryHost::listDirectory(const std::string& directory, std::vector<std::string>& names) {
  const std::string where = key(directory);
  if (directories_.count(where) == 0) return false;
  for (const auto& [name, bytes] : files_) {
    if (parentOf(name) != where) continue;
    const std::string leaf = where.empty() ? name : name.substr(where.size() + 1);
    if (leaf[0] != '.') names.push_back(leaf);
  }
  return true;
}

// Answers from the table alone, so the real process environment cannot influence a run.
std::optional<std::string> MemoryHost::environment(const char* name) {
  const auto found = environmentTable.find(name);
  if (found == environmentTable.end()) return std::nullopt;
  return found->second;
}

void MemoryHost::consoleWrite(const char* data, std::size_t size) { console.append(data, size); }

// True for a single poll; later polls report false again.
bool MemoryHost::consoleBreak() { return ++polls == breakAtPoll; }

}  // namespace torvex::fuzz
