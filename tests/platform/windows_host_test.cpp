// The Windows host: Shift_JIS names at the edge of the wide-character API, the directory
// search's rules, work files, console bytes and the Ctrl-C poll; and a whole conversion of
// files whose names end in the byte 5C. Built for Windows only, run under wine in CI.
#include "platform/windows_host.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/batch.h"
#include "driver/command_line.h"
#include "platform/file.h"
#include "platform/signal_blocked_thread.h"
#include "report/messages.h"
#include "support/archive_builder.h"
#include "support/bmp_reader.h"
#include "support/raw_image_builder.h"

namespace torvex {
namespace {

// 83 5C is the katakana SO, U+30BD: its second byte is the one of '\'.
const std::string SO = "\x83\x5C";
// The same character in the system's form. Tests make or check files through the wide API under
// WIDE_SO and name them to the host by SO, so a wrong conversion shows as a file that isn't found.
const std::wstring WIDE_SO = L"\u30BD";

struct ToWideCase {
  const char* label;
  std::string path;
  // No value means the path is refused. That differs from an empty result: the empty path converts
  // to an empty wide path.
  std::optional<std::wstring> wide;
};

class ShiftJisToWide : public ::testing::TestWithParam<ToWideCase> {};

TEST_P(ShiftJisToWide, KeepsDoubleByteCharactersWholeAndRefusesWhatNoNameHolds) {
  EXPECT_EQ(shiftJisToWide(GetParam().path), GetParam().wide);
}

// Two inputs are shaped by the language's own rules. "A\x01" stands apart from "B" because a hex
// escape takes in every hex digit after it, and the Nul case gives its length, 3, because a string
// built from the pointer alone would end at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Table, ShiftJisToWide,
    ::testing::Values(ToWideCase{"Separators", "D:\\IN/sub\\A.BIN", L"D:\\IN\\sub\\A.BIN"},
                      ToWideCase{"TrailByte5CIsNoSeparator", SO + "\\" + SO + ".BIN", WIDE_SO + L"\\" + WIDE_SO + L".BIN"},
                      ToWideCase{"TrailByte7CIsNoBar", "\x83\x7C.BIN", L"\u30DD.BIN"},
                      ToWideCase{"HalfWidthKatakana", "\xCC\xA7\xB2\xD9", L"\uFF8C\uFF67\uFF72\uFF99"},
                      ToWideCase{"Empty", "", L""},
                      ToWideCase{"LoneLeadByte", "A\x83", std::nullopt},
                      ToWideCase{"Wildcard", "A*.BIN", std::nullopt},
                      ToWideCase{"QuestionMark", "A?.BIN", std::nullopt},
                      ToWideCase{"Bar", "A|B", std::nullopt},
                      ToWideCase{"ControlCharacter", std::string("A\x01" "B"), std::nullopt},
                      ToWideCase{"Nul", std::string("A\0B", 3), std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// One wide name with both of its conversions. `exact` has no value as soon as one character lacks
// a Shift_JIS form; `marked` still gives a name to show, with '|' for each such character.
// shiftJisToWide refuses '|', so a marked name cannot be turned back into a path.
struct ToShiftJisCase {
  const char* label;
  std::wstring wide;
  std::optional<std::string> exact;
  std::string marked;
};

class WideToShiftJis : public ::testing::TestWithParam<ToShiftJisCase> {};

TEST_P(WideToShiftJis, TakesOnlyExactFormsAndMarksTheRest) {
  EXPECT_EQ(wideToShiftJis(GetParam().wide), GetParam().exact);
  EXPECT_EQ(wideToShiftJisMarked(GetParam().wide), GetParam().marked);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WideToShiftJis,
    ::testing::Values(
        ToShiftJisCase{"Ascii", L"GAME.ARC", "GAME.ARC", "GAME.ARC"},
        ToShiftJisCase{"KatakanaSo", WIDE_SO + L".BIN", SO + ".BIN", SO + ".BIN"},
        ToShiftJisCase{"FullWidthTilde", L"\uFF5E", "\x81\x60", "\x81\x60"},
        // No best fit: a yen sign would become the separator 5C, a wave dash the tilde's code.
        ToShiftJisCase{"YenSign", L"A\u00A5B", std::nullopt, "A|B"},
        ToShiftJisCase{"WaveDash", L"\u301C", std::nullopt, "|"},
        ToShiftJisCase{"Snowman", L"\u2603.BIN", std::nullopt, "|.BIN"},
        ToShiftJisCase{"SurrogatePairIsOneCharacter", L"x\U0001F600y", std::nullopt, "x|y"},
        ToShiftJisCase{"LoneSurrogate", std::wstring(1, static_cast<wchar_t>(0xD800)), std::nullopt, "|"}),
    [](const auto& info) { return std::string(info.param.label); });

// A fresh directory under the system's temporary one, made the current directory while the
// test runs, and removed with everything in it afterwards.
class WindowsHostFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    ASSERT_NE(GetTempPathW(MAX_PATH + 1, temp), 0u);
    wchar_t previous[MAX_PATH + 1];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH + 1, previous), 0u);
    previous_ = previous;
    // The process id is only a starting point: a directory left by an earlier run with the same id
    // moves the number up by one. An error other than a taken name ends SetUp at the assertion, so
    // the loop cannot spin on an unwritable temporary directory.
    for (unsigned n = GetCurrentProcessId();; ++n) {
      root_ = std::wstring(temp) + L"torvex-test-" + std::to_wstring(n);
      if (CreateDirectoryW(root_.c_str(), nullptr)) break;
      ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    }
    // The tests use relative names such as "in\\A.BIN", for the host and for the helpers alike, so
    // both depend on this step.
    ASSERT_TRUE(SetCurrentDirectoryW(root_.c_str()));
  }
  // The order matters: Windows does not remove a directory that is a process's current one, so the
  // old directory is restored before the tree goes.
  void TearDown() override {
    SetCurrentDirectoryW(previous_.c_str());
    removeTree(root_);
  }

  // Works depth first, because RemoveDirectoryW takes only an empty directory. Failures are passed
  // over in silence; what cannot be deleted stays behind along with the directories above it.
  static void removeTree(const std::wstring& path) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        // Each directory lists itself and its parent. Following them would recurse without end or
        // climb out of the test's own tree.
        if (name == L"." || name == L"..") continue;
        const std::wstring full = path + L"\\" + name;
        // DeleteFileW refuses a read-only file, and the listing test makes one. The test below
        // reads the attributes found by the search, so this reset doesn't affect it.
        SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        // A link to a directory is also marked as a directory, but entering it would delete the
        // files of its target. It goes to the other branch instead, where DeleteFileW fails on it
        // and RemoveDirectoryW removes the link alone.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
          removeTree(full);
        } else if (!DeleteFileW(full.c_str())) {
          RemoveDirectoryW(full.c_str());
        }
      } while (FindNextFileW(search, &found));
      // An open search holds on to the directory, so it must end before the directory itself can
      // be removed.
      FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
  }

  // Makes a file without going through the host, so that the host is tested against files it had
  // no part in. A failed assertion leaves only this function: the calling test goes on, already
  // marked as failed.
  static void put(const std::wstring& name, const std::string& bytes, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(file);
    if (attributes != FILE_ATTRIBUTE_NORMAL) {
      ASSERT_TRUE(SetFileAttributesW(name.c_str(), attributes));
    }
  }

  // Reads a file straight from the system. No value means it couldn't be opened, which keeps a
  // missing file apart from an empty one. The share mode allows other readers but no writer, so a
  // test has to close its writing handle before it calls this.
  static std::optional<std::string> contents(const std::wstring& name) {
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
  }

  // True for files and directories alike. For a symbolic link the attributes are those of the
  // link, so one whose target is missing counts as well.
  static bool exists(const std::wstring& name) { return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES; }

  std::wstring root_;
  std::wstring previous_;
};

TEST_F(WindowsHostFiles, ListingHoldsNormalAndReadOnlyFilesUnderTheirShiftJisNames) {
  ASSERT_TRUE(CreateDirectoryW(L"in", nullptr));
  ASSERT_TRUE(CreateDirectoryW(L"in\\SUB.BIN", nullptr));
  put(L"in\\A.BIN", "a");
  put(L"in\\" + WIDE_SO + L".BIN", "so");
  put(L"in\\READONLY.BIN", "r", FILE_ATTRIBUTE_READONLY);
  put(L"in\\HIDDEN.BIN", "h", FILE_ATTRIBUTE_HIDDEN);
  put(L"in\\SYSTEM.BIN", "s", FILE_ATTRIBUTE_SYSTEM);
  WindowsHost host;
  std::vector<std::string> names;
  ASSERT_TRUE(host.listDirectory("in\\", names));
  // A directory search promises no order that a test could rely on. Strings compare as unsigned
  // bytes, so the name starting with 83 sorts behind the ASCII ones.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A.BIN", "READONLY.BIN", SO + ".BIN"}));
  // Named without its separator, as a POSIX host takes it too.
  for (const char* directory : {"in", "in/"}) {
    std::vector<std::string> again;
    ASSERT_TRUE(host.listDirectory(directory, again)) << directory;
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, names) << directory;
  }

  std::vector<std::string> none;
  // An empty folder is a success without names, unlike the missing one below. SUB.BIN is a folder
  // despite its extension, which is also why the first listing leaves it out.
  EXPECT_TRUE(host.listDirectory("in\\SUB.BIN\\", none));
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(host.listDirectory("missing\\", none));
}

TEST_F(WindowsHostFiles, NameWithoutShiftJisFormIsListedButCannotBeOpenedOrReplaced) {
  put(WIDE_SO + L"\u2603.BIN", "snow");
  WindowsHost host;
  std::vector<std::string> names;
  ASSERT_TRUE(host.listDirectory("", names));
  // SO converts exactly and only the snowman becomes '|'. Windows allows no '|' in a file name, so
  // the marked name cannot hit some other file by chance.
  ASSERT_EQ(names, std::vector<std::string>{SO + "|.BIN"});
  EXPECT_EQ(host.openRead(names[0]), -1);
  EXPECT_EQ(host.createOutput(names[0]), -1);
  EXPECT_EQ(host.createWork(names[0], false), -1);
  EXPECT_FALSE(host.nameTaken(names[0]));
  EXPECT_EQ(host.removeFile(names[0]), -1);
  // None of the refused calls above touched the real file.
  EXPECT_EQ(contents(WIDE_SO + L"\u2603.BIN"), "snow");
}

// Each failed call is told in the system's words, with the file's name, to the thread that
// made it; a file opened or created, or a folder listed, clears the thread's text.
TEST_F(WindowsHostFiles, FailuresAreToldWithTheSystemsReasonToTheThreadThatMetThem) {
  put(L"A.BIN", "a");
  put(L"B.BIN", "b");
  ASSERT_TRUE(CreateDirectoryW(L"SUB", nullptr));
  WindowsHost host;
  // Compares only the beginning, since the system's wording depends on its language and version.
  // The text must be longer than `start`, so a message that lacks its reason fails too.
  const auto startsWith = [](const std::string& text, const std::string& start) {
    return text.size() > start.size() && text.compare(0, start.size(), start) == 0;
  };
  EXPECT_EQ(host.openRead("NOPE.BIN"), -1);
  const std::string missing = host.lastErrorText();
  EXPECT_TRUE(startsWith(missing, "cannot open NOPE.BIN: ")) << missing;
  std::string beside;
  std::thread other = startSignalBlockedThread([&] {
    EXPECT_EQ(host.openRead("OTHER.BIN"), -1);
    beside = host.lastErrorText();
  });
  other.join();
  EXPECT_TRUE(startsWith(beside, "cannot open OTHER.BIN: ")) << beside;
  // The other thread's failure has not replaced this thread's text.
  EXPECT_EQ(host.lastErrorText(), missing);

  EXPECT_EQ(host.openRead("SUB"), -1);
  EXPECT_EQ(host.lastErrorText(), "cannot open SUB: it is a folder");
  EXPECT_EQ(host.makeDirectory("SUB"), -1);
  EXPECT_TRUE(startsWith(host.lastErrorText(), "cannot make the folder SUB: ")) << host.lastErrorText();
  EXPECT_EQ(host.renameFile("A.BIN", "B.BIN"), RenameOutcome::denied);
  EXPECT_TRUE(startsWith(host.lastErrorText(), "cannot rename A.BIN to B.BIN: ")) << host.lastErrorText();
  EXPECT_EQ(host.openRead("|.BIN"), -1);
  EXPECT_TRUE(startsWith(host.lastErrorText(), "cannot open |.BIN: the name holds a character")) << host.lastErrorText();

  const int fd = host.openRead("A.BIN");
  ASSERT_NE(fd, -1);
  EXPECT_EQ(host.lastErrorText(), "");
  char byte = 0;
  // The call passes only a descriptor, yet the text must name A.BIN, so the host has to remember
  // the name that each descriptor was opened under.
  EXPECT_EQ(host.writeAt(fd, &byte, 1, 0), -1);  // open for reading only
  EXPECT_TRUE(startsWith(host.lastErrorText(), "cannot write A.BIN: ")) << host.lastErrorText();
  host.closeFile(fd);
}

TEST_F(WindowsHostFiles, FilesReadWriteAtOffsetsAndRenameRefusesATakenName) {
  WindowsHost host;
  const std::string name = SO + ".BIN";
  const int out = host.createOutput(name);
  ASSERT_NE(out, -1);
  // The later part is written first: 5 bytes at offset 6, then 6 bytes at offset 0, which fill the
  // gap exactly and give 11 bytes. An implementation that ignored the offsets would produce
  // "worldhello ".
  EXPECT_EQ(host.writeAt(out, "world", 5, 6), 5);
  EXPECT_EQ(host.writeAt(out, "hello ", 6, 0), 6);
  EXPECT_EQ(host.closeFile(out), 0);
  EXPECT_EQ(contents(WIDE_SO + L".BIN"), "hello world");

  const int in = host.openRead(name);
  ASSERT_NE(in, -1);
  char buffer[16] = {};
  // Asks for 16 bytes at offset 6 of 11, so 5 are left to read. A read that starts beyond the end,
  // as at 100 below, returns 0 and not the -1 of an error.
  EXPECT_EQ(host.readAt(in, buffer, sizeof buffer, 6), 5);
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(host.readAt(in, buffer, sizeof buffer, 100), 0);
  // An input while it is read is neither replaced nor removed.
  EXPECT_EQ(host.createOutput(name), -1);
  EXPECT_EQ(host.removeFile(name), -1);
  put(L"OTHER.BIN", "other");
  // The outcome depends on the open handle: while the target is being read the rename is `failed`,
  // and once it is closed the same taken name gives `denied`.
  EXPECT_EQ(host.renameFile("OTHER.BIN", name), RenameOutcome::failed);
  EXPECT_EQ(host.closeFile(in), 0);

  EXPECT_TRUE(host.nameTaken(name));
  EXPECT_EQ(host.renameFile("OTHER.BIN", name), RenameOutcome::denied);
  EXPECT_EQ(host.removeFile(name), 0);
  EXPECT_FALSE(host.nameTaken(name));
  EXPECT_EQ(host.renameFile("OTHER.BIN", name), RenameOutcome::ok);
  EXPECT_EQ(contents(WIDE_SO + L".BIN"), "other");
  // The rename before moved OTHER.BIN away, so here it is the source that is missing: `failed`,
  // not `denied`.
  EXPECT_EQ(host.renameFile("OTHER.BIN", "NEW.BIN"), RenameOutcome::failed);
}

TEST_F(WindowsHostFiles, FileFactsTellTheSizeAndTwoNamesOfOneFileFromTwoFiles) {
  WindowsHost host;
  put(WIDE_SO + L".BIN", "hello world");
  put(L"OTHER.BIN", "hello world");
  // A hard link is a second name for the same file, so device and inode must agree for both.
  // OTHER.BIN has the same bytes and size, which shows that identity is not judged by content.
  ASSERT_TRUE(CreateHardLinkW(L"LINKED.BIN", (WIDE_SO + L".BIN").c_str(), nullptr));
  FileFacts first;
  FileFacts linked;
  FileFacts other;
  ASSERT_TRUE(host.fileFacts(SO + ".BIN", first));
  ASSERT_TRUE(host.fileFacts("LINKED.BIN", linked));
  ASSERT_TRUE(host.fileFacts("OTHER.BIN", other));
  EXPECT_EQ(first.size, 11);
  EXPECT_EQ(std::make_pair(first.device, first.inode), std::make_pair(linked.device, linked.inode));
  EXPECT_NE(std::make_pair(first.device, first.inode), std::make_pair(other.device, other.inode));
  EXPECT_FALSE(host.fileFacts("MISSING.BIN", other));
}

TEST_F(WindowsHostFiles, WorkFileIsCreatedFreshOverWhateverHoldsTheName) {
  // The old contents are the longer ones on purpose: a file opened without being emptied would
  // read "new contents, longer than the new" afterwards.
  put(L"A.$$$", "old contents, longer than the new");
  WindowsHost host;
  const int work = host.createWork("A.$$$", false);
  ASSERT_NE(work, -1);
  EXPECT_EQ(host.writeAt(work, "new", 3, 0), 3);
  EXPECT_EQ(host.closeFile(work), 0);
  EXPECT_EQ(contents(L"A.$$$"), "new");
}

TEST_F(WindowsHostFiles, LinkAtTheWorkPathIsReplacedNotFollowed) {
  put(L"TARGET.BIN", "target");
  // Making links takes a privilege or the system's developer mode, so a refusal skips the test and
  // doesn't fail it.
  if (!CreateSymbolicLinkW(L"B.$$$", L"TARGET.BIN", SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "symbolic links cannot be made here (error " << GetLastError() << ")";
  }
  WindowsHost host;
  const int work = host.createWork("B.$$$", true);
  ASSERT_NE(work, -1);
  EXPECT_EQ(host.writeAt(work, "work", 4, 0), 4);
  EXPECT_EQ(host.closeFile(work), 0);
  EXPECT_EQ(contents(L"TARGET.BIN"), "target");
  EXPECT_EQ(contents(L"B.$$$"), "work");
  // The work path now holds an ordinary file. Had the link been followed, "work" would have ended
  // up in TARGET.BIN, and the link would still be here.
  EXPECT_EQ(GetFileAttributesW(L"B.$$$") & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
}

TEST_F(WindowsHostFiles, SymbolicLinkIsToldFromTheFileItLeadsTo) {
  put(L"TARGET.BIN", "target");
  CreateDirectoryW(L"SUB", nullptr);
  // Wine says yes to both and makes neither.
  if (!CreateSymbolicLinkW(L"LINK.BIN", L"TARGET.BIN", SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      !CreateSymbolicLinkW(L"LINKED", L"SUB", SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      !exists(L"LINK.BIN") || !exists(L"LINKED")) {
    GTEST_SKIP() << "symbolic links cannot be made here (error " << GetLastError() << ")";
  }
  WindowsHost host;
  EXPECT_TRUE(host.isSymbolicLink("LINK.BIN"));
  EXPECT_TRUE(host.isSymbolicLink("LINKED"));
  EXPECT_FALSE(host.isSymbolicLink("TARGET.BIN"));
  EXPECT_FALSE(host.isSymbolicLink("SUB"));
  EXPECT_FALSE(host.isSymbolicLink("MISSING.BIN"));
}

// Reads the file's access list back from the system and goes through its entries. The list lies
// inside `descriptor`, so that is released only after the loop, and `dacl` is not freed
// separately.
TEST_F(WindowsHostFiles, TemporaryWorkFileGrantsOnlyItsOwner) {
  WindowsHost host;
  const int work = host.createWork("T.$$$", true);
  ASSERT_NE(work, -1);
  EXPECT_EQ(host.closeFile(work), 0);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring name = L"T.$$$";
  if (GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    GTEST_SKIP() << "this file system keeps no security";
  }
  // A null list is not an empty one: it grants everyone full access, so it must fail here.
  ASSERT_NE(dacl, nullptr);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  unsigned char user[256];
  DWORD size = sizeof user;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, size, &size));
  CloseHandle(token);
  // The SID lies in the `user` buffer behind the structure that points to it, so `self` is valid
  // only as long as that array.
  const PSID self = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
  // The owner, and the system itself (which wine adds to every file), are all it grants.
  int grantsToOwner = 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    // Only entries that allow access can grant something; the other types have no bearing on this
    // check.
    if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    // SidStart is just the first word of a SID of variable length stored in the entry itself,
    // hence its address is what serves as the SID.
    const PSID sid = reinterpret_cast<PSID>(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart);
    if (EqualSid(sid, self)) {
      ++grantsToOwner;
    } else {
      EXPECT_TRUE(IsWellKnownSid(sid, WinLocalSystemSid)) << "entry " << i << " grants someone else";
    }
  }
  // Needed besides the checks in the loop: an empty list would pass all of them while granting the
  // owner nothing.
  EXPECT_EQ(grantsToOwner, 1);
  LocalFree(descriptor);
}

// Console bytes go to whatever standard output is; here a file, which must receive them
// unchanged: no CR before a line feed, the Shift_JIS bytes as they are.
TEST_F(WindowsHostFiles, RedirectedConsoleGetsTheBytesUnchanged) {
  const HANDLE file = CreateFileW(L"console.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, file);
  WindowsHost host;
  const std::string text = "open " + SO + ".BIN\n-->\x92\x86\n\x07";
  // The first 7 bytes are "open " and the two bytes of SO, so this write ends on a 5C and the next
  // begins with ".BIN". The pieces must join without anything added between them.
  host.consoleWrite(text.data(), 7);
  host.consoleWrite(text.data() + 7, text.size() - 7);
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  // Closed before the check because `contents` does not share the file with a writer.
  CloseHandle(file);
  EXPECT_EQ(contents(L"console.txt"), text);
}

// Lets a test put its own handle in place of standard input, which belongs to the whole process
// and so has to be put back for the tests that follow.
class ConsoleBreak : public WindowsHostFiles {
 protected:
  void TearDown() override {
    // Null means that useInput was not reached, for instance because an assertion failed first,
    // and there is nothing to restore.
    if (saved_ != nullptr) SetStdHandle(STD_INPUT_HANDLE, saved_);
    WindowsHostFiles::TearDown();
  }
  void useInput(HANDLE input) {
    saved_ = GetStdHandle(STD_INPUT_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, input);
  }
  HANDLE saved_ = nullptr;
};

TEST_F(ConsoleBreak, PipeGivesOneByteAPollAndNeverWaits) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  useInput(readEnd);
  WindowsHost host;
  EXPECT_FALSE(host.consoleBreak());  // nothing waits: the poll returns at once
  DWORD written = 0;
  // Three bytes are queued at once, and each poll below takes one: x gives false, 03 gives true, y
  // gives false. The fourth poll finds the pipe empty and must return at once, too.
  ASSERT_TRUE(WriteFile(writeEnd, "x\x03y", 3, &written, nullptr));
  EXPECT_FALSE(host.consoleBreak());  // x, swallowed
  EXPECT_TRUE(host.consoleBreak());   // Ctrl-C
  EXPECT_FALSE(host.consoleBreak());  // y
  EXPECT_FALSE(host.consoleBreak());
  CloseHandle(writeEnd);
  // With the writing end closed the pipe is broken rather than empty, and that must not pass for a
  // Ctrl-C either.
  EXPECT_FALSE(host.consoleBreak());
  CloseHandle(readEnd);
}

TEST_F(ConsoleBreak, FileIsReadAByteAPollToItsEnd) {
  // The literal is split because 'a' is a hex digit: "\x03a" would be the single byte 3A. The
  // polls then meet 03, 'a' and the end of the file, and only the first reports a break.
  put(L"keys.txt", "\x03" "a");
  const HANDLE input = CreateFileW(L"keys.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(input, INVALID_HANDLE_VALUE);
  useInput(input);
  WindowsHost host;
  EXPECT_TRUE(host.consoleBreak());
  EXPECT_FALSE(host.consoleBreak());
  EXPECT_FALSE(host.consoleBreak());
  CloseHandle(input);
}

// A host whose console is a string, for whole runs in the process.
class RecordingHost : public WindowsHost {
 public:
  void consoleWrite(const char* data, std::size_t size) override { console.append(data, size); }
  // Keeps a run from polling the real standard input, where a waiting byte 03 could stop it
  // halfway.
  bool consoleBreak() override { return false; }
  std::string console;
};

// Takes the words as they would follow the program's name and goes through the real parser and
// batch, so wildcards, folders and options are covered as well. Returns the batch's status.
int runBatchOn(RecordingHost& host, const std::vector<std::string>& words) {
  const CommandLine commandLine = parseCommandLine(words);
  Console console{host};
  return runBatch(commandLine, host, console);
}

// Each assertion guards the step after it: without a file there is nothing to parse, and without a
// parsed picture no size to compare. On failure it returns to the caller, whose later checks still
// run.
void expectBmp(const std::optional<std::string>& file, int width, int height) {
  ASSERT_TRUE(file.has_value());
  std::string error;
  const std::optional<test::BmpPicture> picture = test::parseBmp(*file, &error);
  ASSERT_TRUE(picture.has_value()) << error;
  EXPECT_EQ(picture->width, width);
  EXPECT_EQ(picture->height, height);
}

// The name made of 83 5C: its second byte is '\', and must neither split the name nor end
// the directory part, in the pattern, in the search and in every name built from it.
TEST_F(WindowsHostFiles, NamesEndingInByte5CAreFoundByAWildcardAndConverted) {
  ASSERT_TRUE(CreateDirectoryW(WIDE_SO.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(L"out", nullptr));
  ASSERT_TRUE(CreateDirectoryW(L"tmp", nullptr));
  put(WIDE_SO + L"\\" + WIDE_SO + L".BIN", test::rawImageFile({test::rawPicture(6, 3, 1)}));
  put(WIDE_SO + L"\\" + WIDE_SO + L".ARC", test::archiveOf({test::rawImageFile({test::rawPicture(4, 2, 2)})}));
  // Points the temporary folder at a directory of the test's own, so that the last check can look
  // for leftover work files there.
  SetEnvironmentVariableW(L"TMP", (root_ + L"\\tmp").c_str());
  RecordingHost host;
  // The pattern is the bytes 83 5C 5C 2A 2E 2A. The first 5C belongs to SO and only the second
  // separates, so the folder part is the first three bytes.
  const int status = runBatchOn(host, {SO + "\\*.*", "out\\", "-A"});
  SetEnvironmentVariableW(L"TMP", nullptr);
  EXPECT_EQ(status, 0) << host.console;
  // The picture was built 6 by 3 and comes out 6 by 6, its height doubled; the one in the archive
  // goes from 4 by 2 to 4 by 4 and has _00 added to its name.
  expectBmp(contents(L"out\\" + WIDE_SO + L".BMP"), 6, 6);
  expectBmp(contents(L"out\\" + WIDE_SO + L"_00.BMP"), 4, 4);
  EXPECT_NE(host.console.find("open " + SO + ".ARC\n"), std::string::npos) << host.console;
  // The folder given as "out\\" is shown in capitals, while both bytes of SO must come through
  // unchanged.
  EXPECT_NE(host.console.find("-->OUT\\" + SO + "_00.BMP"), std::string::npos) << host.console;
  WIN32_FIND_DATAW found{};
  EXPECT_EQ(FindFirstFileW(L"tmp\\*.$$$", &found), INVALID_HANDLE_VALUE);  // the work file is gone
}

TEST_F(WindowsHostFiles, FileWhoseNameHasNoShiftJisFormIsReportedAsOneThatCannotBeOpened) {
  put(L"\u2603.BIN", test::rawImageFile({test::rawPicture(2, 2, 3)}));
  RecordingHost host;
  // The wildcard does find the file, under its marked name "|.BIN", but opening that name fails.
  // The batch must report this and return 1, not pass over the file in silence.
  EXPECT_EQ(runBatchOn(host, {"*.BIN"}), 1);
  // A search backwards from position 0 can match only at the start, so this asks whether the
  // console begins with the line.
  EXPECT_EQ(host.console.rfind("open |.BIN\n", 0), 0u) << host.console;
  EXPECT_NE(host.console.find(messageText(MSG_INPUT_OPEN_ERROR)), std::string::npos) << host.console;
  EXPECT_FALSE(exists(L"|.BMP"));
}

}  // namespace
}  // namespace torvex
