#include "platform/windows_host.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <cstdio>
#include <cstring>

#include "common/path.h"
#include "platform/native_host.h"
#include "platform/shift_jis_marks.h"

// The C runtime expands no wildcards into argv: torvex reads the wide-character command
// line itself and expands its patterns by its own rules, as on every host.
extern "C" {
int _dowildcard = 0;
}

namespace torvex {

namespace {

constexpr UINT SHIFT_JIS = 932;

// The one piece of process-wide state: the console's Ctrl-C handler runs on a thread of
// its own and can only leave a flag.
std::atomic<bool> breakPending{false};

BOOL WINAPI noteBreak(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    breakPending.store(true);
    return TRUE;  // handled: the process goes on and stops at the next poll
  }
  return FALSE;
}

// Handles are kept in the host's int descriptors. Kernel handles hold 32 significant bits
// (the system guarantees it, so that 32-bit and 64-bit processes can share them), and
// INVALID_HANDLE_VALUE becomes -1.
int toDescriptor(HANDLE handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }
HANDLE toHandle(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }

bool isUsableHandle(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// Characters no Windows name holds; * and ? would be taken for wildcards, too.
bool forbiddenInName(wchar_t c) { return c < 0x20 || std::wcschr(L"*?\"<>|", c) != nullptr; }

// The most one ReadFile or WriteFile is asked to move: the count is 32-bit.
constexpr std::size_t TRANSFER_LIMIT = std::size_t{1} << 30;

OVERLAPPED at(int64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return position;
}

// The security of a work file in the temporary location: one entry, full access for the
// user the process runs as, nothing inherited from the directory. Where the file system
// keeps no security (FAT), the file is created as usual.
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    const bool haveUser = size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    if (!haveUser) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    auto* acl = reinterpret_cast<PACL>(acl_.data());
    if (!InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return;
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    ready_ = true;
  }
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  SECURITY_ATTRIBUTES* attributes() { return ready_ ? &attributes_ : nullptr; }

 private:
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
};

bool identityOf(HANDLE handle, uint32_t& volume, uint64_t& index, DWORD* attributes = nullptr) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  volume = info.dwVolumeSerialNumber;
  index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  if (attributes != nullptr) *attributes = info.dwFileAttributes;
  return true;
}

// The attributes of what a link leads to; false when it leads nowhere.
bool targetAttributes(const std::wstring& path, DWORD& attributes) {
  const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  uint32_t volume = 0;
  uint64_t index = 0;
  const bool known = identityOf(handle, volume, index, &attributes);
  CloseHandle(handle);
  return known;
}

// The system's own words for an error of GetLastError, without the full stop and line end.
std::string systemText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::wstring message = length != 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && std::wcschr(L" .\r\n", message.back()) != nullptr) message.pop_back();
  if (message.empty()) return "system error " + std::to_string(error);
  return wideToShiftJisMarked(message);
}

// The reason for a path that is no valid Shift_JIS, or that holds a character no Windows
// name holds.
constexpr const char* NO_WINDOWS_NAME =
    "the name holds a character without a Shift_JIS form (shown as |), or one that no Windows name may hold";

// Writes all of it, or stops at the first refusal.
void writeAllTo(HANDLE handle, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(size < TRANSFER_LIMIT ? size : TRANSFER_LIMIT);
    if (!WriteFile(handle, data, chunk, &put, nullptr) || put == 0) return;
    data += put;
    size -= put;
  }
}

// Text for a standard stream: on a console window as wide characters converted from the
// Shift_JIS bytes, so that it reads right whatever the console's code page (a lead byte at
// the end waits in `pending` for its second byte); anywhere else the bytes unchanged.
void writeStandardStream(DWORD stream, const char* data, std::size_t size, std::string& pending) {
  const HANDLE output = GetStdHandle(stream);
  if (!isUsableHandle(output)) return;
  DWORD mode = 0;
  if (!GetConsoleMode(output, &mode)) {
    writeAllTo(output, data, size);
    return;
  }
  std::string text = std::move(pending);
  pending.clear();
  text.append(data, size);
  std::size_t complete = 0;
  while (complete < text.size()) {
    const std::size_t step = isShiftJisLeadByte(static_cast<unsigned char>(text[complete])) ? 2 : 1;
    if (complete + step > text.size()) break;
    complete += step;
  }
  pending.assign(text, complete, std::string::npos);
  if (complete == 0) return;
  const int length = static_cast<int>(complete);
  const int needed = MultiByteToWideChar(SHIFT_JIS, 0, text.data(), length, nullptr, 0);
  if (needed <= 0) return;
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(SHIFT_JIS, 0, text.data(), length, wide.data(), needed);
  const wchar_t* next = wide.data();
  std::size_t left = wide.size();
  while (left > 0) {
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(left < 8192 ? left : 8192);
    if (!WriteConsoleW(output, next, chunk, &put, nullptr) || put == 0) return;
    next += put;
    left -= put;
  }
}

}  // namespace

std::optional<std::wstring> shiftJisToWide(std::string_view path) {
  if (path.empty()) return std::wstring{};
  const int length = static_cast<int>(path.size());
  const int needed = MultiByteToWideChar(SHIFT_JIS, MB_ERR_INVALID_CHARS, path.data(), length, nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  if (MultiByteToWideChar(SHIFT_JIS, MB_ERR_INVALID_CHARS, path.data(), length, wide.data(), needed) != needed) {
    return std::nullopt;
  }
  // Every '\' and '/' left is a separator of its own: a double-byte character whose second
  // byte is 5C has become one wide character.
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
    if (forbiddenInName(c)) return std::nullopt;
  }
  return wide;
}

std::optional<std::string> wideToShiftJis(std::wstring_view text) {
  if (text.empty()) return std::string{};
  const int length = static_cast<int>(text.size());
  BOOL usedDefault = FALSE;
  const int needed = WideCharToMultiByte(SHIFT_JIS, WC_NO_BEST_FIT_CHARS, text.data(), length, nullptr, 0,
                                         nullptr, &usedDefault);
  if (needed <= 0 || usedDefault) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(needed), '\0');
  if (WideCharToMultiByte(SHIFT_JIS, WC_NO_BEST_FIT_CHARS, text.data(), length, bytes.data(), needed, nullptr,
                          &usedDefault) != needed ||
      usedDefault) {
    return std::nullopt;
  }
  // Only a form that names the same characters again counts (two characters that share
  // one Shift_JIS code would otherwise name one file by another's name).
  const int back = MultiByteToWideChar(SHIFT_JIS, MB_ERR_INVALID_CHARS, bytes.data(), needed, nullptr, 0);
  if (back != length) return std::nullopt;
  std::wstring again(static_cast<std::size_t>(back), L'\0');
  MultiByteToWideChar(SHIFT_JIS, MB_ERR_INVALID_CHARS, bytes.data(), needed, again.data(), back);
  if (again != text) return std::nullopt;
  return bytes;
}

std::string wideToShiftJisMarked(std::wstring_view text) {
  // A surrogate pair is one character.
  const auto characterLength = [](std::wstring_view wide, std::size_t i) -> std::size_t {
    const bool pair = wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
                      wide[i + 1] <= 0xDFFF;
    return pair ? 2 : 1;
  };
  return markedShiftJis(text, wideToShiftJis, characterLength);
}

std::vector<std::string> windowsCommandLineWords() {
  std::vector<std::string> words;
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return words;
  for (int i = 1; i < count; ++i) words.push_back(wideToShiftJisMarked(arguments[i]));
  LocalFree(arguments);
  return words;
}

std::vector<std::string> nativeCommandLineWords(int /*argc*/, char** /*argv*/) { return windowsCommandLineWords(); }

std::string localeNamesNote(const std::vector<std::string>& /*words*/) { return {}; }

void prepareNativeProcess() { prepareWindowsProcess(); }

std::unique_ptr<Host> makeNativeHost() { return std::make_unique<WindowsHost>(); }

bool standardOutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool dropsComeAsPaths() { return true; }

bool consoleClosesWithProcess() {
  // The console lists this process alone when Windows made it for this one; a process
  // started from a console window shares that window with the shell that started it.
  DWORD processes[2] = {};
  DWORD mode = 0;
  return GetConsoleProcessList(processes, 2) == 1 && GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

void waitForKey() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  FlushConsoleInputBuffer(input);
  INPUT_RECORD record{};
  DWORD read = 0;
  while (ReadConsoleInputW(input, &record, 1, &read) != 0 && read == 1) {
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
    // Alt-Tab to another window, or Shift alone, is no answer.
    const WORD key = record.Event.KeyEvent.wVirtualKeyCode;
    if (key != VK_SHIFT && key != VK_CONTROL && key != VK_MENU && key != VK_LWIN && key != VK_RWIN && key != VK_TAB) {
      return;
    }
  }
}

// A console is written in characters from the Shift_JIS bytes (writeStandardStream), so
// the texts read right there in any code page: it never asks for the UTF-8 column.
bool environmentLocaleIsUtf8() { return false; }

void prepareWindowsProcess() {
  // Nothing the tool writes goes through the C runtime's text mode, but should anything
  // reach stdout or stderr that way, a line feed stays the one byte it is, as on Linux.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // A drive without a medium is a file that cannot be opened, not a dialog box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  SetConsoleCtrlHandler(noteBreak, TRUE);
}

int interruptSignal() { return 0; }

bool WindowsHost::isBeingRead(const std::wstring& path, bool followLinks) const {
  {
    const std::lock_guard<std::mutex> lock(tables_);
    if (inputs_.empty()) return false;
  }
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FileIdentity identity{};
  const bool known = identityOf(handle, identity.first, identity.second);
  CloseHandle(handle);
  if (!known) return false;
  const std::lock_guard<std::mutex> lock(tables_);
  for (const auto& [fd, open] : inputs_) {
    if (open == identity) return true;
  }
  return false;
}

bool WindowsHost::isLastNameOfInput(const std::wstring& path) const {
  if (!isBeingRead(path, false)) return false;
  const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return true;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  return !known || info.nNumberOfLinks <= 1;
}

void WindowsHost::noteFailure(const char* what, const std::wstring& path, unsigned long error) {
  noteFailure(what, wideToShiftJisMarked(path), systemText(error).c_str());
}

void WindowsHost::noteFailure(const char* what, const std::string& path, const char* reason) {
  std::string text = std::string(what) + " " + path + ": " + reason;
  const std::lock_guard<std::mutex> lock(tables_);
  failures_[std::this_thread::get_id()] = Failure{.text = std::move(text), .reason = reason};
}

void WindowsHost::clearFailure() {
  const std::lock_guard<std::mutex> lock(tables_);
  failures_.erase(std::this_thread::get_id());
}

std::string WindowsHost::lastErrorText() const {
  const std::lock_guard<std::mutex> lock(tables_);
  const auto failure = failures_.find(std::this_thread::get_id());
  return failure != failures_.end() ? failure->second.text : std::string();
}

std::string WindowsHost::lastErrorReason() const {
  const std::lock_guard<std::mutex> lock(tables_);
  const auto failure = failures_.find(std::this_thread::get_id());
  return failure != failures_.end() ? failure->second.reason : std::string();
}

int WindowsHost::opened(void* handle, const char* what, const std::wstring& path) {
  if (handle == INVALID_HANDLE_VALUE) {
    noteFailure(what, path, GetLastError());
    return -1;
  }
  const int fd = toDescriptor(handle);
  const std::lock_guard<std::mutex> lock(tables_);
  failures_.erase(std::this_thread::get_id());
  paths_[fd] = wideToShiftJisMarked(path);
  return fd;
}

std::string WindowsHost::pathOf(int fd) const {
  const std::lock_guard<std::mutex> lock(tables_);
  const auto known = paths_.find(fd);
  return known != paths_.end() ? known->second : std::string();
}

int WindowsHost::openRead(const std::string& path) {
  const std::optional<std::wstring> wide = shiftJisToWide(path);
  if (!wide) {
    noteFailure("cannot open", path, NO_WINDOWS_NAME);
    return -1;
  }
  // Others may read it too, and the tool may move it out of the way (a backup of an output
  // that has the input's name); nobody may write to it while it is read.
  const HANDLE handle = CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A folder is refused as a file without access.
    const DWORD found = GetFileAttributesW(wide->c_str());
    if (found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      noteFailure("cannot open", wideToShiftJisMarked(*wide), "it is a folder");
    } else {
      noteFailure("cannot open", *wide, error);
    }
    return -1;
  }
  FileIdentity identity{};
  DWORD attributes = 0;
  // A pipe or a device (CON, NUL) is no file to read to its end.
  if (GetFileType(handle) != FILE_TYPE_DISK || !identityOf(handle, identity.first, identity.second, &attributes) ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(handle);
    noteFailure("cannot open", wideToShiftJisMarked(*wide),
                (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "it is a folder" : "it is not a regular file");
    return -1;
  }
  const int fd = opened(handle, "cannot open", *wide);
  const std::lock_guard<std::mutex> lock(tables_);
  inputs_[fd] = identity;
  return fd;
}

int WindowsHost::createOutput(const std::string& path) {
  const std::optional<std::wstring> wide = shiftJisToWide(path);
  if (!wide) {
    noteFailure("cannot create", path, NO_WINDOWS_NAME);
    return -1;
  }
  if (isBeingRead(*wide, true)) {
    noteFailure("cannot create", wideToShiftJisMarked(*wide), "it is the file being converted");
    return -1;
  }
  const HANDLE handle = CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  return opened(handle, "cannot create", *wide);
}

int WindowsHost::createWork(const std::string& path, bool ownerOnly) {
  const std::optional<std::wstring> wide = shiftJisToWide(path);
  if (!wide) {
    noteFailure("cannot create", path, NO_WINDOWS_NAME);
    return -1;
  }
  std::optional<OwnerOnlySecurity> security;
  if (ownerOnly) security.emplace();
  SECURITY_ATTRIBUTES* attributes = security ? security->attributes() : nullptr;
  // A work file in the temporary location is read back at once and then deleted: the
  // system may keep it in memory.
  const DWORD kind = ownerOnly ? FILE_ATTRIBUTE_TEMPORARY : FILE_ATTRIBUTE_NORMAL;
  // CREATE_NEW takes only a free name, and the name itself is opened, never what a link or
  // junction there leads to.
  const auto createFresh = [&] {
    return CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ, attributes, CREATE_NEW,
                       kind | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  HANDLE handle = createFresh();
  if (handle == INVALID_HANDLE_VALUE &&
      (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)) {
    // Whatever holds the name (a link is removed, not what it leads to) goes first; if it
    // cannot, the second exclusive create fails.
    if (isBeingRead(*wide, false)) {
      noteFailure("cannot create", wideToShiftJisMarked(*wide), "it is the file being converted");
      return -1;
    }
    DeleteFileW(wide->c_str());
    handle = createFresh();
  }
  return opened(handle, "cannot create", *wide);
}

std::string WindowsHost::uniqueName(const std::string& base, const std::string& extension) {
  char unique[32];
  std::snprintf(unique, sizeof unique, "-%lX-%X", static_cast<unsigned long>(GetCurrentProcessId()),
                uniqueNames_++);
  return base + unique + extension;
}

int WindowsHost::createUniqueWork(const std::string& base, const std::string& extension, bool ownerOnly,
                                  std::string& path) {
  std::optional<OwnerOnlySecurity> security;
  if (ownerOnly) security.emplace();
  SECURITY_ATTRIBUTES* attributes = security ? security->attributes() : nullptr;
  const DWORD kind = ownerOnly ? FILE_ATTRIBUTE_TEMPORARY : FILE_ATTRIBUTE_NORMAL;
  // The process number keeps runs apart, the count the work files of one run; a name that
  // is taken all the same is passed over for the next count. A fresh name is never an input.
  constexpr int TRIES = 1000;
  for (int attempt = 0; attempt < TRIES; ++attempt) {
    path = uniqueName(base, extension);
    const std::optional<std::wstring> wide = shiftJisToWide(path);
    if (!wide) {
      noteFailure("cannot create", path, NO_WINDOWS_NAME);
      return -1;
    }
    const HANDLE handle = CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ, attributes, CREATE_NEW,
                                      kind | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    const bool taken = handle == INVALID_HANDLE_VALUE &&
                       (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS);
    if (!taken) return opened(handle, "cannot create", *wide);
  }
  noteFailure("cannot create", base + extension, "every name tried for a work file is taken");
  return -1;
}

bool WindowsHost::linkUnique(const std::string& from, const std::string& base, const std::string& extension,
                             std::string& path) {
  const std::optional<std::wstring> source = shiftJisToWide(from);
  if (!source) return false;
  constexpr int TRIES = 1000;
  for (int attempt = 0; attempt < TRIES; ++attempt) {
    path = uniqueName(base, extension);
    const std::optional<std::wstring> wide = shiftJisToWide(path);
    if (!wide) return false;
    if (CreateHardLinkW(wide->c_str(), source->c_str(), nullptr)) return true;
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

int64_t WindowsHost::readAt(int fd, void* buffer, std::size_t size, int64_t offset) {
  if (offset < 0) return -1;
  OVERLAPPED position = at(offset);
  DWORD got = 0;
  const DWORD wanted = static_cast<DWORD>(size < TRANSFER_LIMIT ? size : TRANSFER_LIMIT);
  if (!ReadFile(toHandle(fd), buffer, wanted, &got, &position)) {
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF) return 0;
    noteFailure("cannot read", pathOf(fd), systemText(error).c_str());
    return -1;
  }
  return static_cast<int64_t>(got);
}

int64_t WindowsHost::writeAt(int fd, const void* data, std::size_t size, int64_t offset) {
  if (offset < 0) return -1;
  OVERLAPPED position = at(offset);
  DWORD put = 0;
  const DWORD wanted = static_cast<DWORD>(size < TRANSFER_LIMIT ? size : TRANSFER_LIMIT);
  if (!WriteFile(toHandle(fd), data, wanted, &put, &position)) {
    noteFailure("cannot write", pathOf(fd), systemText(GetLastError()).c_str());
    return -1;
  }
  return static_cast<int64_t>(put);
}

int WindowsHost::closeFile(int fd) {
  std::string path;
  {
    const std::lock_guard<std::mutex> lock(tables_);
    inputs_.erase(fd);
    const auto known = paths_.find(fd);
    if (known != paths_.end()) {
      path = std::move(known->second);
      paths_.erase(known);
    }
  }
  if (CloseHandle(toHandle(fd))) return 0;
  noteFailure("cannot write", path, systemText(GetLastError()).c_str());
  return -1;
}

bool WindowsHost::nameTaken(const std::string& path) {
  const std::optional<std::wstring> wide = shiftJisToWide(path);
  if (!wide) return false;  // no file can have that name
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    // A link to a directory counts as itself, as any link does.
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_ACCESS_DENIED:
      return false;  // nothing there, or nothing that could be reached to replace it
    default:
      return true;
  }
}

bool WindowsHost::fileFacts(const std::string& path, FileFacts& facts) {
  const std::optional<std::wstring> wide = shiftJisToWide(path);
  if (!wide) return false;
  // What a link leads to; the volume's serial number and the file index tell the file.
  const HANDLE handle = CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  facts.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.regular = GetFileType(handle) == FILE_TYPE_DISK && !facts.directory;
  CloseHandle(handle);
  if (!known) return false;
  facts.device = info.dwVolumeSerialNumber;
  facts.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  facts.size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  return true;
}

bool WindowsHost::openFileFacts(int fd, FileFacts& facts) {
  const HANDLE handle = toHandle(fd);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  facts.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.regular = GetFileType(handle) == FILE_TYPE_DISK && !facts.directory;
  facts.device = info.dwVolumeSerialNumber;
  facts.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  facts.size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  return true;
}

bool WindowsHost::isSymbolicLink(const std::string& path) {
  const std::optional<std::wstring> wide = shiftJisToWide(path);
  if (!wide) return false;
  // The name's own attributes: GetFileAttributesW does not follow a reparse point.
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  // Only the reparse points that lead to another name count: a file that a cloud drive or
  // deduplication keeps is a reparse point too, and is the folder's own.
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(wide->c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return true;
  FindClose(search);
  constexpr DWORD LX_SYMLINK = 0xA000001D;  // a link the Linux subsystem made
  return found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT ||
         found.dwReserved0 == LX_SYMLINK;
}

RenameOutcome WindowsHost::renameFile(const std::string& from, const std::string& to) {
  const std::optional<std::wstring> source = shiftJisToWide(from);
  const std::optional<std::wstring> target = shiftJisToWide(to);
  const std::string names = from + " to " + to;
  if (!source || !target) {
    noteFailure("cannot rename", names, NO_WINDOWS_NAME);
    return RenameOutcome::failed;
  }
  // Moving an input away keeps it; replacing its last name would not.
  if (isLastNameOfInput(*target)) {
    noteFailure("cannot rename", names, "that name is the file being converted");
    return RenameOutcome::failed;
  }
  // A file being converted is moved only onto a free name: whatever holds the new name, an
  // earlier backup that may be this very file's original among them, stays as it is.
  if (isBeingRead(*source, false) && GetFileAttributesW(target->c_str()) != INVALID_FILE_ATTRIBUTES) {
    noteFailure("cannot rename", names, "it is the file being converted, and that name is taken");
    return RenameOutcome::failed;
  }
  // Without MOVEFILE_REPLACE_EXISTING a taken name is refused, as on DOS; without
  // MOVEFILE_COPY_ALLOWED nothing is copied to another volume.
  if (MoveFileExW(source->c_str(), target->c_str(), 0)) return RenameOutcome::ok;
  const DWORD error = GetLastError();
  noteFailure("cannot rename", names, systemText(error).c_str());
  switch (error) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return RenameOutcome::denied;
    default:
      return RenameOutcome::failed;
  }
}

bool WindowsHost::replaceFile(const std::string& from, const std::string& to) {
  const std::optional<std::wstring> source = shiftJisToWide(from);
  const std::optional<std::wstring> target = shiftJisToWide(to);
  if (!source || !target) return false;
  if (isLastNameOfInput(*target)) return false;
  // A file being converted is moved only onto a free name, as renameFile does.
  if (isBeingRead(*source, false) && GetFileAttributesW(target->c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  // One step: the final name holds the earlier file until the new one takes it. A link
  // there is replaced, not followed.
  if (MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  noteFailure("cannot rename", from + " to " + to, systemText(GetLastError()).c_str());
  // Windows replaces no name of a file that is open, and the file being converted is (its
  // other name, the backup, keeps it): that name moves aside to a name of its own, the new
  // file takes it, and the name aside goes (the file itself stays under the backup's name).
  if (!isBeingRead(*target, false)) return false;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::optional<std::wstring> asideName = shiftJisToWide(uniqueName(to, ""));
    if (!asideName) return false;
    const std::wstring& aside = *asideName;
    if (!MoveFileExW(target->c_str(), aside.c_str(), 0)) {
      if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) continue;
      return false;
    }
    if (!MoveFileExW(source->c_str(), target->c_str(), 0)) {
      MoveFileExW(aside.c_str(), target->c_str(), 0);
      return false;
    }
    DeleteFileW(aside.c_str());
    return true;
  }
  return false;
}

int WindowsHost::removeFile(const std::string& path) {
  const std::optional<std::wstring> wide = shiftJisToWide(path);
  if (!wide || isLastNameOfInput(*wide)) return -1;
  return DeleteFileW(wide->c_str()) ? 0 : -1;
}

int WindowsHost::makeDirectory(const std::string& path) {
  const std::optional<std::wstring> wide = shiftJisToWide(path);
  if (!wide) {
    noteFailure("cannot make the folder", path, NO_WINDOWS_NAME);
    return -1;
  }
  if (CreateDirectoryW(wide->c_str(), nullptr)) return 0;
  noteFailure("cannot make the folder", *wide, GetLastError());
  return -1;
}

int WindowsHost::removeDirectory(const std::string& path) {
  const std::optional<std::wstring> wide = shiftJisToWide(path);
  return wide && RemoveDirectoryW(wide->c_str()) ? 0 : -1;
}

std::optional<int64_t> WindowsHost::freeSpace(const std::string& folder) {
  const std::optional<std::wstring> wide = shiftJisToWide(folder.empty() ? std::string(".") : folder);
  ULARGE_INTEGER available{};
  if (!wide || !GetDiskFreeSpaceExW(wide->c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return static_cast<int64_t>(std::min<ULONGLONG>(available.QuadPart, INT64_MAX));
}

Host::NameState WindowsHost::nameState(const std::string& path) {
  const std::optional<std::wstring> wide = shiftJisToWide(path);
  if (!wide) return NameState::other;
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? NameState::free : NameState::other;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return NameState::other;
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = *wide + L"\\*";
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return NameState::emptyDirectory;
  NameState state = NameState::emptyDirectory;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") {
      state = NameState::fullDirectory;
      break;
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return state;
}

bool WindowsHost::listDirectory(const std::string& directory, std::vector<std::string>& names) {
  const std::optional<std::wstring> wide = shiftJisToWide(directory);
  if (!wide) return false;
  // The directory part ends in a separator, or is a drive ("D:*" is D:'s current
  // directory), or is empty (the current directory); a directory named without its
  // separator gets one, or the pattern would match the directory itself.
  std::wstring pattern = *wide;
  if (!pattern.empty() && pattern.back() != L'/' && pattern.back() != L'\\' && pattern.back() != L':') pattern += L'/';
  const std::wstring folder = pattern;
  pattern += L"*";
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES) return false;
    clearFailure();  // a directory with nothing in it
    return true;
  }
  clearFailure();
  constexpr DWORD LEFT_OUT = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                             FILE_ATTRIBUTE_DEVICE;
  do {
    DWORD attributes = found.dwFileAttributes;
    if ((attributes & LEFT_OUT) != 0) continue;
    // A link counts as what it leads to, and is left out when it leads nowhere.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (!targetAttributes(folder + found.cFileName, attributes) || (attributes & LEFT_OUT) != 0)) {
      continue;
    }
    names.push_back(wideToShiftJisMarked(found.cFileName));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return true;
}

std::optional<std::string> WindowsHost::environment(const char* name) {
  const std::optional<std::wstring> wideName = shiftJisToWide(name);
  if (!wideName || wideName->empty()) return std::nullopt;
  SetLastError(ERROR_SUCCESS);
  DWORD needed = GetEnvironmentVariableW(wideName->c_str(), nullptr, 0);
  if (needed == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string{};
  }
  std::wstring value(needed, L'\0');
  const DWORD length = GetEnvironmentVariableW(wideName->c_str(), value.data(), needed);
  if (length >= needed) return std::string{};  // changed under our hands: taken as empty
  value.resize(length);
  // A character without a Shift_JIS form is marked, so that a work file there cannot be
  // created, rather than the variable being taken as unset.
  return wideToShiftJisMarked(value);
}

void WindowsHost::consoleWrite(const char* data, std::size_t size) {
  writeStandardStream(STD_OUTPUT_HANDLE, data, size, pendingConsoleBytes_[0]);
}

void WindowsHost::stderrWrite(const char* data, std::size_t size) {
  writeStandardStream(STD_ERROR_HANDLE, data, size, pendingConsoleBytes_[1]);
}

bool WindowsHost::consoleBreak() {
  if (breakPending.exchange(false)) return true;
  if (consoleInputEnded_) return false;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (!isUsableHandle(input)) {
    consoleInputEnded_ = true;
    return false;
  }
  DWORD mode = 0;
  if (GetConsoleMode(input, &mode)) {
    // The console's own input: the first waiting key press that gives a character is
    // taken. Records that give none (key releases, mouse, focus) are no characters and are
    // passed over. A console that handles Ctrl-C itself reports it to noteBreak instead.
    for (int record = 0; record < 64; ++record) {
      DWORD waiting = 0;
      if (!GetNumberOfConsoleInputEvents(input, &waiting) || waiting == 0) return false;
      INPUT_RECORD event{};
      DWORD got = 0;
      if (!ReadConsoleInputW(input, &event, 1, &got) || got == 0) return false;
      if (event.EventType == KEY_EVENT && event.Event.KeyEvent.bKeyDown && event.Event.KeyEvent.uChar.UnicodeChar != 0) {
        return event.Event.KeyEvent.uChar.UnicodeChar == 3;
      }
    }
    return false;
  }
  switch (GetFileType(input)) {
    case FILE_TYPE_PIPE: {
      DWORD available = 0;
      if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) {
        consoleInputEnded_ = true;  // the writing end is gone
        return false;
      }
      if (available == 0) return false;
      break;
    }
    case FILE_TYPE_DISK:
      break;  // a file always has its next byte ready, or its end
    default:
      // A device (NUL) or nothing known: reading might wait.
      consoleInputEnded_ = true;
      return false;
  }
  unsigned char key = 0;
  DWORD got = 0;
  if (!ReadFile(input, &key, 1, &got, nullptr) || got == 0) {
    consoleInputEnded_ = true;
    return false;
  }
  return key == 3;
}

}  // namespace torvex
