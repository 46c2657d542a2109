#include "pack/disc_image.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "archive/container.h"
#include "common/path.h"
#include "convert/converter.h"
#include "convert/converters.h"
#include "folder/file_access.h"

namespace torvex::pack {

namespace {

constexpr std::array<uint8_t, 12> SYNC = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// A sheet is a few lines; anything larger is not one.
constexpr int64_t MAX_SHEET_SIZE = 1 << 20;

std::string extensionOf(const std::string& path) { return upperAscii(splitPath(path).extension); }

// Reads exactly size bytes at offset; false for fewer.
bool readExactly(Host& host, int fd, void* out, std::size_t size, int64_t offset) {
  auto* bytes = static_cast<uint8_t*>(out);
  for (std::size_t got = 0; got < size;) {
    const int64_t n = host.readAt(fd, bytes + got, size - got, offset + static_cast<int64_t>(got));
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

ImageMode imageModeOf(TrackMode mode) {
  switch (mode) {
    case TrackMode::mode1Cooked: return ImageMode::cooked;
    case TrackMode::mode2Raw: return ImageMode::rawMode2;
    default: return ImageMode::rawMode1;
  }
}

// A lone .bin or .iso: one track over the whole file.
bool layOutLoneImage(Host& host, const std::string& path, int fd, int64_t size, DiscImage& image,
                     std::string& error) {
  std::array<uint8_t, RAW_SECTOR_SIZE> start{};
  const auto probe = static_cast<std::size_t>(std::min<int64_t>(size, RAW_SECTOR_SIZE));
  if (!readExactly(host, fd, start.data(), probe, 0)) {
    error = "cannot read " + path;
    return false;
  }
  const std::optional<ImageMode> mode = detectImageMode(std::span<const uint8_t>(start.data(), probe), size);
  if (!mode) {
    error = path + " is not a disc image: its size is no whole number of sectors, or it begins with audio";
    return false;
  }
  const TrackMode track = *mode == ImageMode::cooked   ? TrackMode::mode1Cooked
                          : *mode == ImageMode::rawMode1 ? TrackMode::mode1Raw
                                                         : TrackMode::mode2Raw;
  const PathParts parts = splitPath(path);
  image.tracks = {{.number = 1, .mode = track, .file = parts.stem + parts.extension, .fileIndex = 0, .firstSector = 0,
                   .sectors = size / sectorBytes(track)}};
  image.files = {path};
  image.fileSizes = {size};
  return true;
}

// A sheet: its files beside it, laid out into tracks.
bool layOutSheet(Host& host, const std::string& path, DiscImage& image, std::string& error) {
  FileFacts facts;
  if (!host.fileFacts(path, facts) || facts.size > MAX_SHEET_SIZE) {
    error = "cannot read " + path + " as a CUE sheet";
    return false;
  }
  Bytes text;
  if (!readWholeFile(host, path, text, error)) return false;
  CueSheet sheet;
  CueProblem problem;
  if (!parseCueSheet({reinterpret_cast<const char*>(text.data()), text.size()}, sheet, problem)) {
    error = path + ": " + cueProblemText(problem);
    return false;
  }
  const PathParts parts = splitPath(path);
  for (const std::string& file : sheet.files) {
    const std::string beside = parts.drive + parts.directory + file;
    FileFacts fileFacts;
    if (!host.fileFacts(beside, fileFacts)) {
      error = "cannot open " + beside + ", which " + path + " names";
      return false;
    }
    image.files.push_back(beside);
    image.fileSizes.push_back(fileFacts.size);
  }
  std::vector<TrackExtent> extents;
  if (!layOutCueSheet(sheet, image.fileSizes, extents, problem)) {
    error = path + ": " + cueProblemText(problem);
    return false;
  }
  for (std::size_t k = 0; k < sheet.tracks.size(); ++k) {
    const CueTrack& track = sheet.tracks[k];
    image.tracks.push_back({.number = track.number, .mode = track.mode, .file = sheet.files[track.file], .fileIndex = track.file,
                            .firstSector = extents[k].byteOffset / sectorBytes(track.mode),
                            .sectors = extents[k].sectors});
  }
  image.sheet = path;
  return true;
}

}  // namespace

bool isDiscInput(Host& host, const std::string& path) {
  const std::string extension = extensionOf(path);
  if (extension == ".CUE") return true;
  if (extension != ".BIN" && extension != ".ISO") return false;
  FileFacts facts;
  if (!host.fileFacts(path, facts) || !facts.regular) return false;
  const Descriptor file(host, host.openRead(path));
  if (!file.isOpen()) return false;
  if (extension == ".BIN") {
    std::array<uint8_t, SYNC.size()> start{};
    return facts.size % RAW_SECTOR_SIZE == 0 && readExactly(host, file.get(), start.data(), start.size(), 0) &&
           start == SYNC;
  }
  std::array<uint8_t, 6> descriptor{};
  return readExactly(host, file.get(), descriptor.data(), descriptor.size(), FIRST_VOLUME_DESCRIPTOR * USER_DATA_SIZE) &&
         std::memcmp(descriptor.data() + 1, "CD001", 5) == 0;
}

const char* trackModeName(TrackMode mode) {
  switch (mode) {
    case TrackMode::mode1Raw: return "MODE1/2352";
    case TrackMode::mode2Raw: return "MODE2/2352";
    case TrackMode::mode1Cooked: return "MODE1/2048";
    case TrackMode::audio: break;
  }
  return "AUDIO";
}

const uint8_t* FileSectorReader::sectorAt(int64_t lba) {
  const int64_t size = mode_ == ImageMode::cooked ? USER_DATA_SIZE : RAW_SECTOR_SIZE;
  if (lba < 0 || lba >= sectors_) return nullptr;
  if (lba >= windowFirst_ && lba < windowFirst_ + windowSectors_) return window_.data() + (lba - windowFirst_) * size;
  // The sector after the window is the next of a run: the window moves on in one read.
  const bool next = windowSectors_ > 0 && lba == windowFirst_ + windowSectors_;
  const int64_t count = next ? std::min(WINDOW_SECTORS, sectors_ - lba) : 1;
  windowSectors_ = 0;
  if (!readExactly(host_, file_.get(), window_.data(), static_cast<std::size_t>(count * size), offset_ + lba * size)) {
    // A run cut short by the end of the file: the sector asked for alone, as it fares.
    if (count == 1 || !readExactly(host_, file_.get(), window_.data(), static_cast<std::size_t>(size), offset_ + lba * size)) {
      return nullptr;
    }
    windowFirst_ = lba;
    windowSectors_ = 1;
    return window_.data();
  }
  windowFirst_ = lba;
  windowSectors_ = count;
  return window_.data();
}

bool FileSectorReader::readRaw(int64_t lba, std::span<uint8_t, RAW_SECTOR_SIZE> out) {
  const uint8_t* sector = mode_ == ImageMode::cooked ? nullptr : sectorAt(lba);
  if (sector == nullptr) return false;
  std::memcpy(out.data(), sector, out.size());
  return true;
}

bool FileSectorReader::readSector(int64_t lba, std::span<uint8_t, USER_DATA_SIZE> out) {
  if (mode_ == ImageMode::cooked) {
    const uint8_t* sector = sectorAt(lba);
    if (sector == nullptr) return false;
    std::memcpy(out.data(), sector, out.size());
    return true;
  }
  std::array<uint8_t, RAW_SECTOR_SIZE> sector{};
  return readRaw(lba, sector) && copyUserData(sector, out);
}

bool FileSectorReader::readMode2Sector(int64_t lba, std::span<uint8_t, MODE2_DATA_SIZE> out) {
  std::array<uint8_t, RAW_SECTOR_SIZE> sector{};
  if (mode_ == ImageMode::cooked || !readRaw(lba, sector)) return false;
  std::memcpy(out.data(), sector.data() + RAW_SECTOR_SIZE - MODE2_DATA_SIZE, MODE2_DATA_SIZE);
  return true;
}

bool openDiscImage(Host& host, const std::string& path, DiscImage& image, std::string& error) {
  image = DiscImage{};
  image.path = path;
  if (extensionOf(path) == ".CUE") {
    if (!layOutSheet(host, path, image, error)) return false;
  } else {
    FileFacts facts;
    const Descriptor file(host, host.openRead(path));
    if (!file.isOpen() || !host.fileFacts(path, facts)) {
      error = hostFailure(host, "cannot open " + path);
      return false;
    }
    if (!layOutLoneImage(host, path, file.get(), facts.size, image, error)) return false;
  }
  std::size_t data = 0;
  while (data < image.tracks.size() && image.tracks[data].mode == TrackMode::audio) ++data;
  if (data == image.tracks.size()) {
    error = path + " has no data track";
    return false;
  }
  image.dataTrack = static_cast<int>(data);
  const DiscTrack& track = image.tracks[data];
  const std::string& file = image.files[static_cast<std::size_t>(track.fileIndex)];
  Descriptor descriptor(host, host.openRead(file));
  if (!descriptor.isOpen()) {
    error = hostFailure(host, "cannot open " + file);
    return false;
  }
  image.reader = std::make_unique<FileSectorReader>(host, std::move(descriptor), track.firstSector * sectorBytes(track.mode),
                                                    track.sectors, imageModeOf(track.mode));
  VolumeProblem problem;
  if (!readVolume(*image.reader, image.volume, problem)) {
    error = path + ": " + volumeProblemText(problem);
    return false;
  }
  return true;
}

const char* fileKindOf(std::span<const uint8_t> firstBytes) {
  const Converter* converter = converterFor(firstBytes.data(), firstBytes.size());
  if (converter == nullptr) return "other";
  switch (converter->kind) {
    case KIND_ARCHIVE: return "archive";
    case KIND_BMP_SEQUENCE: return "bmp";
    case KIND_RAW_IMAGE: return "raw";
    default: return "other";
  }
}

const char* sectorFormOf(const DiscImage& image, const VolumeFile& file) {
  if (file.isForm2()) return "Form 2";
  return image.tracks[static_cast<std::size_t>(image.dataTrack)].mode == TrackMode::mode2Raw ? "Form 1" : "Mode 1";
}

int64_t archiveEntryCount(SectorReader& reader, int64_t firstSector, int64_t size) {
  std::array<uint8_t, USER_DATA_SIZE> sector{};
  int64_t count = 0;
  for (int64_t offset = 0; offset + ENTRY_HEADER_SIZE <= size;) {
    // Entries start on sector boundaries, so a header never crosses one.
    if (!reader.readSector(firstSector + offset / USER_DATA_SIZE, sector)) break;
    const uint8_t* at = sector.data() + offset % USER_DATA_SIZE;
    if (!hasArchiveMagic(at)) break;
    const ArchiveEntryHeader header = loadEntryHeader(at);
    const int64_t next = offset + entrySpan(header.packedSize);
    if (header.packedSize < 0 || next <= offset) break;
    ++count;
    offset = next;
  }
  return count;
}

std::string diskName(const std::string& recorded) {
  std::string name = recorded;
  const std::size_t version = name.rfind(';');
  if (version != std::string::npos) name.erase(version);
  if (name.size() > 1 && name.back() == '.') name.pop_back();
  return name;
}

}  // namespace torvex::pack
