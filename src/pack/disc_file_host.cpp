#include "pack/disc_file_host.h"

#include <algorithm>
#include <cstring>

namespace torvex::pack {

void DiscFileHost::present(const std::string& path, const VolumeFile& file) {
  const int64_t sectors = (int64_t{file.record.size} + USER_DATA_SIZE - 1) / USER_DATA_SIZE;
  shown_[path] = {.firstSector = file.firstSector(),
                  .size = file.isForm2() ? sectors * MODE2_DATA_SIZE : int64_t{file.record.size},
                  .form2 = file.isForm2()};
}

int DiscFileHost::openRead(const std::string& path) {
  const auto at = shown_.find(path);
  if (at == shown_.end()) return host_.openRead(path);
  open_[next_] = at->second;
  return next_++;
}

bool DiscFileHost::readUnit(int64_t lba, bool form2) {
  if (lba == unitSector_ && form2 == unitForm2_) return true;
  unitSector_ = -1;
  FileSectorReader& reader = *image_.reader;
  const bool read = form2 ? reader.readMode2Sector(lba, unit_)
                          : reader.readSector(lba, std::span<uint8_t, USER_DATA_SIZE>(unit_.data(), USER_DATA_SIZE));
  if (!read) return false;
  unitSector_ = lba;
  unitForm2_ = form2;
  return true;
}

int64_t DiscFileHost::readAt(int fd, void* buffer, std::size_t size, int64_t offset) {
  if (!isShown(fd)) return host_.readAt(fd, buffer, size, offset);
  const Shown& file = open_.at(fd);
  const int64_t unitSize = file.form2 ? MODE2_DATA_SIZE : USER_DATA_SIZE;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < static_cast<int64_t>(size) && offset + done < file.size) {
    const int64_t at = offset + done;
    if (!readUnit(file.firstSector + at / unitSize, file.form2)) return done > 0 ? done : -1;
    const int64_t within = at % unitSize;
    const int64_t part = std::min({unitSize - within, static_cast<int64_t>(size) - done, file.size - at});
    std::memcpy(out + done, unit_.data() + within, static_cast<std::size_t>(part));
    done += part;
  }
  return done;
}

int DiscFileHost::closeFile(int fd) {
  if (!isShown(fd)) return host_.closeFile(fd);
  open_.erase(fd);
  return 0;
}

bool DiscFileHost::fileFacts(const std::string& path, FileFacts& facts) {
  const auto at = shown_.find(path);
  if (at == shown_.end()) return host_.fileFacts(path, facts);
  facts = {.device = 0, .inode = static_cast<uint64_t>(at->second.firstSector), .size = at->second.size,
           .regular = true, .directory = false};
  return true;
}

bool DiscFileHost::openFileFacts(int fd, FileFacts& facts) {
  if (!isShown(fd)) return host_.openFileFacts(fd, facts);
  const Shown& file = open_.at(fd);
  facts = {.device = 0, .inode = static_cast<uint64_t>(file.firstSector), .size = file.size, .regular = true,
           .directory = false};
  return true;
}

}  // namespace torvex::pack
