// The files of a disc image's volume seen as files of the host, for a dry run that reads
// them where they lie instead of writing them out first: a host that answers for a few
// paths from the image's sectors and passes every other call to the host beneath it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pack/disc_image.h"
#include "platform/host.h"

namespace torvex::pack {

class DiscFileHost final : public Host {
 public:
  DiscFileHost(Host& host, DiscImage& image) : host_(host), image_(image) {}

  // path reads as the volume's file, as unpack writes it: a Mode 1 or Form 1 file's bytes
  // to its recorded size, a Form 2 file's 2336 bytes of every sector.
  void present(const std::string& path, const VolumeFile& file);

  int openRead(const std::string& path) override;
  int64_t readAt(int fd, void* buffer, std::size_t size, int64_t offset) override;
  int closeFile(int fd) override;
  bool fileFacts(const std::string& path, FileFacts& facts) override;
  bool openFileFacts(int fd, FileFacts& facts) override;
  bool nameTaken(const std::string& path) override { return shown_.contains(path) || host_.nameTaken(path); }
  NameState nameState(const std::string& path) override {
    return shown_.contains(path) ? NameState::other : host_.nameState(path);
  }

  int64_t copyAt(int from, int64_t fromOffset, int to, int64_t toOffset, std::size_t size) override {
    return isShown(from) ? Host::copyAt(from, fromOffset, to, toOffset, size)
                         : host_.copyAt(from, fromOffset, to, toOffset, size);
  }
  bool linkUnique(const std::string& from, const std::string& base, const std::string& extension,
                  std::string& path) override {
    return !shown_.contains(from) && host_.linkUnique(from, base, extension, path);
  }
  int createOutput(const std::string& path) override { return host_.createOutput(path); }
  int createWork(const std::string& path, bool ownerOnly) override { return host_.createWork(path, ownerOnly); }
  int createUniqueWork(const std::string& base, const std::string& extension, bool ownerOnly,
                       std::string& path) override {
    return host_.createUniqueWork(base, extension, ownerOnly, path);
  }
  int64_t writeAt(int fd, const void* data, std::size_t size, int64_t offset) override {
    return host_.writeAt(fd, data, size, offset);
  }
  bool isSymbolicLink(const std::string& path) override { return host_.isSymbolicLink(path); }
  RenameOutcome renameFile(const std::string& from, const std::string& to) override { return host_.renameFile(from, to); }
  int removeFile(const std::string& path) override { return host_.removeFile(path); }
  int makeDirectory(const std::string& path) override { return host_.makeDirectory(path); }
  int removeDirectory(const std::string& path) override { return host_.removeDirectory(path); }
  std::optional<int64_t> freeSpace(const std::string& folder) override { return host_.freeSpace(folder); }
  bool listDirectory(const std::string& directory, std::vector<std::string>& names) override {
    return host_.listDirectory(directory, names);
  }
  std::optional<std::string> environment(const char* name) override { return host_.environment(name); }
  void consoleWrite(const char* data, std::size_t size) override { host_.consoleWrite(data, size); }
  void stderrWrite(const char* data, std::size_t size) override { host_.stderrWrite(data, size); }
  std::string lastErrorText() const override { return host_.lastErrorText(); }
  std::string lastErrorReason() const override { return host_.lastErrorReason(); }
  std::string nameForText(std::string_view text) const override { return host_.nameForText(text); }
  std::string textFromSystem(std::string_view text) const override { return host_.textFromSystem(text); }
  bool consoleBreak() override { return host_.consoleBreak(); }
  // The image's one reader keeps no lock: every call comes from one thread.

 private:
  struct Shown {
    int64_t firstSector = 0;
    int64_t size = 0;
    bool form2 = false;
  };
  bool isShown(int fd) const { return fd >= FIRST_DESCRIPTOR && open_.contains(fd); }
  // The sector at lba into unit_, as a file of that form holds it.
  bool readUnit(int64_t lba, bool form2);

  // Far above any descriptor a system gives a process.
  static constexpr int FIRST_DESCRIPTOR = 1 << 29;

  Host& host_;
  DiscImage& image_;
  std::map<std::string, Shown> shown_;
  std::map<int, Shown> open_;
  int next_ = FIRST_DESCRIPTOR;
  // The last sector read, as a file of its form holds it.
  std::array<uint8_t, MODE2_DATA_SIZE> unit_{};
  int64_t unitSector_ = -1;
  bool unitForm2_ = false;
};

}  // namespace torvex::pack
