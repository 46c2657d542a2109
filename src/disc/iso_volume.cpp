/*
 * Reads an ISO 9660 volume through a SectorReader and stops at the first fault, which it reports
 * as one VolumeProblem. readVolume loads the primary descriptor first, because its volume size
 * bounds the extents checked later. A Walk then recurses from the root record, with takeRecord and
 * walkDirectory calling each other and appending to volume.files. The path tables come last, since
 * they are compared with the finished tree. After a failure the Volume may be partly filled. The
 * edit functions change sector bytes in memory only; the caller finds the sector through the
 * recordSector and recordOffset the walk kept.
 */
#include "disc/iso_volume.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <set>
#include <tuple>

#include "common/bytes.h"

namespace torvex {

namespace {

using Sector = std::array<uint8_t, USER_DATA_SIZE>;

constexpr int32_t RECORD_FIXED = 33;  // the record's fields before its name
// Limits the search to sectors 16 to 79, so a long run of descriptors without a set terminator
// still ends.
constexpr int32_t MAX_DESCRIPTORS = 64;

VolumeProblem problemAt(VolumeFault fault, int64_t sector, const std::string& path = {}) {
  return {.fault = fault, .sector = sector, .path = path};
}

uint32_t loadBe32(const uint8_t* p) {
  // Widening to unsigned comes before the shift: as a promoted int, a first byte of 0x80 or more
  // would be shifted into the sign bit.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint16_t loadBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
void storeBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// A field recorded in both byte orders (little-endian first): false when they differ.
bool loadBoth32(const uint8_t* p, uint32_t& value) {
  // The value is stored even when the two copies differ, so a caller must drop it on false.
  value = loadLe32(p);
  return value == loadBe32(p + 4);
}
bool loadBoth16(const uint8_t* p, uint16_t& value) {
  value = loadLe16(p);
  return value == loadBe16(p + 2);
}
void storeBoth32(uint8_t* p, uint32_t v) {
  storeLe32(p, v);
  storeBe32(p + 4, v);
}

std::string textField(const uint8_t* p, std::size_t size) {
  std::string s(reinterpret_cast<const char*>(p), size);
  // For a field of nothing but spaces the search gives npos, and npos + 1 wraps to 0, so the whole
  // string is erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Rounds up: 0 bytes take 0 sectors, 2048 take 1 and 2049 take 2. The sum is 64-bit, so a size
// near the 32-bit limit does not wrap.
int64_t sectorsOf(uint32_t bytes) { return (int64_t{bytes} + USER_DATA_SIZE - 1) / USER_DATA_SIZE; }

bool isDescriptor(const Sector& s) { return std::memcmp(s.data() + 1, "CD001", 5) == 0 && s[6] == 1; }

VolumeFault loadPrimary(const Sector& s, PrimaryVolume& volume) {
  uint16_t blockSize = 0;
  uint32_t pathTableSize = 0;
  if (!loadBoth32(s.data() + 80, volume.volumeSpaceSize) || !loadBoth16(s.data() + 128, blockSize) ||
      !loadBoth32(s.data() + 132, pathTableSize)) {
    return VolumeFault::byteOrdersDisagree;
  }
  if (blockSize != USER_DATA_SIZE) return VolumeFault::blockSize;
  volume.systemId = textField(s.data() + 8, 32);
  volume.volumeId = textField(s.data() + 40, 32);
  volume.pathTableSize = pathTableSize;
  volume.pathTableL = loadLe32(s.data() + 140);
  volume.pathTableM = loadBe32(s.data() + 148);
  // The root record has a fixed field of 34 bytes, 33 of fields and a one-byte name. A length byte
  // above 34 therefore comes back as recordDamaged.
  return parseDirectoryRecord({s.data() + 156, 34}, volume.root);
}

// Where a record lies: its directory sector and offset, and the directory's extent.
struct Placement {
  int64_t sector = 0;
  int32_t offset = 0;
  uint32_t parentExtent = 0;
};

// What the walk has met so far.
struct Walk {
  SectorReader& reader;
  Volume& volume;
  VolumeProblem& problem;
  // Holds extents rather than paths, because a loop reaches the same extent again under an ever
  // longer path.
  std::set<uint32_t> directoriesSeen;
  int64_t directorySectorsRead = 0;

  bool fail(VolumeFault fault, int64_t sector, const std::string& path) {
    problem = problemAt(fault, sector, path);
    return false;
  }
  bool checkExtent(const DirectoryRecord& record, int64_t sector, const std::string& path);
  bool walkDirectory(const DirectoryRecord& directory, const std::string& path, int depth);
  bool takeRecord(const DirectoryRecord& record, const Placement& at, const std::string& path, int depth);
};

bool Walk::checkExtent(const DirectoryRecord& record, int64_t sector, const std::string& path) {
  if ((record.flags & 0x80) != 0) return fail(VolumeFault::multiExtentFile, sector, path);
  if (record.fileUnitSize != 0 || record.interleaveGap != 0) return fail(VolumeFault::interleavedFile, sector, path);
  // An empty file has no data to place, so whatever its extent field holds is accepted.
  if (record.size == 0 && !record.isDirectory()) return true;
  // Summed in 64 bits so that a huge extent cannot wrap back into the volume. In a volume of 100
  // sectors, extent 98 with 4096 bytes ends at 100 and passes; with 4097 bytes it ends at 101 and
  // fails.
  const int64_t end = int64_t{record.extent} + record.extendedAttributeLength + sectorsOf(record.size);
  if (end > volume.primary.volumeSpaceSize) return fail(VolumeFault::pastVolumeEnd, sector, path);
  return true;
}

// A name that makes a path of the tree mean another file: a separator, a zero byte, "." or "..".
bool nameIsPlain(const std::string& name) {
  // The length 3 is given because a view made from the bare literal would end at the zero byte and
  // leave it out of the search.
  return name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

bool Walk::takeRecord(const DirectoryRecord& record, const Placement& at, const std::string& path, int depth) {
  if (!nameIsPlain(record.name)) return fail(VolumeFault::badName, at.sector, path);
  if (!checkExtent(record, at.sector, path)) return false;
  // Appended before the descent, which puts a directory ahead of its contents. The record passed
  // in must not be an element of volume.files, since growing the vector may move its elements;
  // walkDirectory passes a local.
  volume.files.push_back({.path = path,
                          .record = record,
                          .xa = xaAttributesOf(record),
                          .recordSector = at.sector,
                          .recordOffset = at.offset,
                          .parentExtent = at.parentExtent});
  return !record.isDirectory() || walkDirectory(record, path, depth + 1);
}

bool Walk::walkDirectory(const DirectoryRecord& directory, const std::string& path, int depth) {
  // The root is at depth 0, so depth 64 is still read and 65 is refused. This also bounds the
  // stack, as every level keeps a sector buffer on it.
  if (depth > MAX_DIRECTORY_DEPTH) return fail(VolumeFault::tooDeep, directory.extent, path);
  if (directory.size == 0 || !directoriesSeen.insert(directory.extent).second) {
    return fail(VolumeFault::directoryLoop, directory.extent, path);
  }
  const int64_t sectors = sectorsOf(directory.size);
  directorySectorsRead += sectors;
  // Directories with different extents can still overlap, which directoriesSeen does not notice.
  // The running total bounds the reading: in a volume of 1000 sectors, two directories of 600
  // sectors at extents 100 and 101 reach 1200, and the second is refused before it is read.
  if (directorySectorsRead > volume.primary.volumeSpaceSize) return fail(VolumeFault::directoryLoop, directory.extent, path);
  Sector s{};
  for (int64_t k = 0; k < sectors; ++k) {
    // Extent and attribute length are added in 32 bits. This cannot wrap, because checkExtent has
    // already held the end of this directory to the 32-bit volume size.
    const int64_t lba = directory.extent + directory.extendedAttributeLength + k;
    if (!reader.readSector(lba, s)) return fail(VolumeFault::readFailed, lba, path);
    // The last sector may be used in part: a directory of 3000 bytes uses 2048 bytes of its first
    // sector and 952 of its second.
    const auto used = static_cast<std::size_t>(std::min<int64_t>(USER_DATA_SIZE, directory.size - k * USER_DATA_SIZE));
    // A zero length byte ends the records of this sector, not the directory, so the outer loop
    // goes on with the next one. The step moves forward because parseDirectoryRecord refuses
    // lengths below 34.
    for (std::size_t at = 0; at < used && s[at] != 0; at += s[at]) {
      DirectoryRecord record;
      const VolumeFault fault = parseDirectoryRecord({s.data() + at, used - at}, record);
      if (fault != VolumeFault::none) return fail(fault, lba, path);
      // The directory's entries for itself and its parent are parsed, so damage in them is still
      // reported, but following them would lead straight back into directories already seen.
      if (record.name == std::string(1, '\0') || record.name == std::string(1, '\1')) continue;
      const std::string child = path.empty() ? record.name : path + "/" + record.name;
      const Placement place{.sector = lba, .offset = static_cast<int32_t>(at), .parentExtent = directory.extent};
      if (!takeRecord(record, place, child, depth)) return false;
    }
  }
  return true;
}

// A path table entry: the directory's extent, its parent's number (from 1) and name.
struct PathEntry {
  uint32_t extent = 0;
  uint16_t parent = 0;
  std::string name;
  friend bool operator==(const PathEntry&, const PathEntry&) = default;
};

bool readBytes(SectorReader& reader, uint32_t first, uint32_t size, std::vector<uint8_t>& bytes) {
  bytes.resize(size);
  Sector s{};
  // The counter is 32-bit and relies on the cap in readPathTable: with a size close to the type's
  // limit, adding 2048 would wrap and the loop would not end.
  for (uint32_t at = 0; at < size; at += USER_DATA_SIZE) {
    if (!reader.readSector(int64_t{first} + at / USER_DATA_SIZE, s)) return false;
    std::memcpy(bytes.data() + at, s.data(), std::min<uint32_t>(USER_DATA_SIZE, size - at));
  }
  return true;
}

bool parsePathTable(const std::vector<uint8_t>& bytes, bool bigEndian, std::vector<PathEntry>& entries) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t nameLength = bytes[at];
    if (nameLength == 0 || at + 8 + nameLength > bytes.size()) return false;
    const uint8_t* p = bytes.data() + at;
    PathEntry e{.extent = bigEndian ? loadBe32(p + 2) : loadLe32(p + 2),
                .parent = bigEndian ? loadBe16(p + 6) : loadLe16(p + 6),
                .name = std::string(reinterpret_cast<const char*>(p + 8), nameLength)};
    // entries.size() + 1 is the number this entry is about to get. The first can thus name only
    // itself, and with three entries taken the fourth may name 1 to 4. linksOfTable relies on this
    // when it uses the number as an index.
    if (e.parent == 0 || e.parent > entries.size() + 1) return false;
    entries.push_back(std::move(e));
    // An odd name is followed by a pad byte: a name of 1 byte makes an entry of 10, one of 4 an
    // entry of 12. If the last pad byte is absent, the position ends one past the size, which the
    // loop condition allows for.
    at += 8 + nameLength + (nameLength & 1);
  }
  return !entries.empty();
}

// The most a path table can hold: parent numbers are 16-bit, and an entry has at most 264 bytes.
constexpr uint32_t MAX_PATH_TABLE_SIZE = 65535u * 264u;

bool readPathTable(SectorReader& reader, const PrimaryVolume& primary, bool bigEndian, std::vector<PathEntry>& entries) {
  const uint32_t first = bigEndian ? primary.pathTableM : primary.pathTableL;
  // Both limits are tested before readBytes allocates, so a false size in the descriptor cannot
  // ask for gigabytes.
  if (primary.pathTableSize > MAX_PATH_TABLE_SIZE) return false;
  if (int64_t{first} + sectorsOf(primary.pathTableSize) > primary.volumeSpaceSize) return false;
  std::vector<uint8_t> bytes;
  return readBytes(reader, first, primary.pathTableSize, bytes) && parsePathTable(bytes, bigEndian, entries);
}

using DirectoryLink = std::tuple<uint32_t, std::string, uint32_t>;  // parent's extent, name, extent

// Turns parent numbers into extents, because the tree knows no entry numbers. With the root at
// extent 20, an entry "A" at extent 21 with parent 1 becomes (20, "A", 21). A multiset ignores the
// differing order of table and walk but still counts duplicates.
std::multiset<DirectoryLink> linksOfTable(const std::vector<PathEntry>& entries) {
  std::multiset<DirectoryLink> links;
  for (const PathEntry& e : entries) links.emplace(entries[e.parent - 1u].extent, e.name, e.extent);
  return links;
}

std::multiset<DirectoryLink> linksOfTree(const Volume& volume) {
  std::multiset<DirectoryLink> links;
  const uint32_t root = volume.primary.root.extent;
  // The walk does not list the root in volume.files, so its link is added here in the table's
  // form: a name of one zero byte and itself as parent.
  links.emplace(root, std::string(1, '\0'), root);
  for (const VolumeFile& f : volume.files) {
    if (f.record.isDirectory()) links.emplace(f.parentExtent, f.record.name, f.record.extent);
  }
  return links;
}

bool checkPathTables(SectorReader& reader, const Volume& volume, VolumeProblem& problem) {
  std::vector<PathEntry> little;
  std::vector<PathEntry> big;
  if (!readPathTable(reader, volume.primary, false, little) || !readPathTable(reader, volume.primary, true, big)) {
    problem = problemAt(VolumeFault::pathTableDamaged, volume.primary.pathTableL);
    return false;
  }
  // Entries are compared in order, parent numbers included. Once both tables are equal, checking
  // one of them against the tree covers both.
  if (little != big) {
    problem = problemAt(VolumeFault::pathTablesDisagree, volume.primary.pathTableM);
    return false;
  }
  if (linksOfTable(little) != linksOfTree(volume)) {
    problem = problemAt(VolumeFault::pathTableNotTree, volume.primary.pathTableL);
    return false;
  }
  return true;
}

}  // namespace

XaAttributes xaAttributesOf(const DirectoryRecord& record) {
  const std::vector<uint8_t>& u = record.systemUse;
  // The size test must come first, as it guards the indexing after it. The attributes, unlike most
  // numbers in a directory record, are stored in big-endian order only.
  if (u.size() < 14 || u[6] != 'X' || u[7] != 'A') return {};
  return {.present = true, .attributes = loadBe16(u.data() + 4), .fileNumber = u[8]};
}

VolumeFault parseDirectoryRecord(std::span<const uint8_t> bytes, DirectoryRecord& record) {
  // The span's size is tested before the length byte is read, and together the tests guarantee the
  // 33 fixed bytes and at least one byte of name.
  if (bytes.size() < RECORD_FIXED + 1 || bytes[0] < RECORD_FIXED + 1 || bytes[0] > bytes.size()) return VolumeFault::recordDamaged;
  const uint8_t* p = bytes.data();
  const std::size_t nameLength = p[32];
  if (RECORD_FIXED + nameLength > p[0] || nameLength == 0) return VolumeFault::recordDamaged;
  // Assigning the whole record clears what an earlier parse left in it. A later disagreement of
  // byte orders leaves it half filled, so its contents count only when none is returned.
  record = {.length = p[0], .extendedAttributeLength = p[1], .flags = p[25], .fileUnitSize = p[26], .interleaveGap = p[27], .name = {}, .systemUse = {}};
  if (!loadBoth32(p + 2, record.extent) || !loadBoth32(p + 10, record.size) || !loadBoth16(p + 28, record.volumeSequence)) {
    return VolumeFault::byteOrdersDisagree;
  }
  record.name.assign(reinterpret_cast<const char*>(p + RECORD_FIXED), nameLength);
  // A name of even length is followed by a pad byte. A 7-byte name puts the system use field at 33
  // + 7 = 40, an 8-byte name at 33 + 8 + 1 = 42. A record of length 41 with that 8-byte name is
  // still taken, with no system use bytes.
  const std::size_t systemUse = RECORD_FIXED + nameLength + (nameLength % 2 == 0 ? 1 : 0);
  if (systemUse < p[0]) record.systemUse.assign(p + systemUse, p + p[0]);
  return VolumeFault::none;
}

bool readPrimaryVolume(SectorReader& reader, PrimaryVolume& volume, VolumeProblem& problem) {
  volume = {};
  bool found = false;
  Sector s{};
  for (int64_t lba = FIRST_VOLUME_DESCRIPTOR; lba < FIRST_VOLUME_DESCRIPTOR + MAX_DESCRIPTORS; ++lba) {
    if (!reader.readSector(lba, s)) {
      // Once the primary descriptor is in hand, an unreadable sector means only that the list has
      // no end, hence the different fault.
      problem = problemAt(found ? VolumeFault::noTerminator : VolumeFault::readFailed, lba);
      return false;
    }
    if (!isDescriptor(s)) break;
    if (s[0] == 255) {
      volume.terminatorSector = lba;
      if (!found) problem = problemAt(VolumeFault::noPrimaryDescriptor, lba);
      return found;
    }
    // Other descriptor types are passed over, and so are further primary ones: the first is used
    // and later copies are not compared with it.
    if (s[0] != 1 || found) continue;
    const VolumeFault fault = loadPrimary(s, volume);
    if (fault != VolumeFault::none) {
      problem = problemAt(fault, lba);
      return false;
    }
    found = true;
  }
  // Reached by a sector that is not a descriptor or by the end of the search range. Even a good
  // primary descriptor is refused without a terminator.
  problem = problemAt(found ? VolumeFault::noTerminator : VolumeFault::noPrimaryDescriptor, FIRST_VOLUME_DESCRIPTOR);
  return false;
}

bool readVolume(SectorReader& reader, Volume& volume, VolumeProblem& problem) {
  volume = {};
  problem = {};
  try {
    if (!readPrimaryVolume(reader, volume.primary, problem)) return false;
    Walk walk{.reader = reader, .volume = volume, .problem = problem, .directoriesSeen = {}};
    // The root has no directory sector of its own to blame, so its faults are reported at the
    // descriptor's sector with an empty path.
    if (!walk.checkExtent(volume.primary.root, FIRST_VOLUME_DESCRIPTOR, "") ||
        !walk.walkDirectory(volume.primary.root, "", 0)) {
      return false;
    }
    return checkPathTables(reader, volume, problem);
  } catch (const std::bad_alloc&) {
    problem = problemAt(VolumeFault::outOfMemory, -1);
    return false;
  }
}

bool updateDirectoryRecord(std::span<uint8_t> directorySector, std::size_t offset, uint32_t extent, uint32_t size) {
  if (offset >= directorySector.size()) return false;
  DirectoryRecord record;
  // Parsing first proves that at least 34 bytes lie at the offset, so the two 8-byte writes below
  // stay inside the sector. The record's length is untouched, and the records after it keep their
  // places.
  if (parseDirectoryRecord(directorySector.subspan(offset), record) != VolumeFault::none) return false;
  // Both copies must change together or loadBoth32 will refuse the record: extent 300 is written
  // as 2C 01 00 00 00 00 01 2C.
  storeBoth32(directorySector.data() + offset + 2, extent);
  storeBoth32(directorySector.data() + offset + 10, size);
  return true;
}

void setVolumeSpaceSize(std::span<uint8_t, USER_DATA_SIZE> descriptor, uint32_t sectors) {
  // Offset 80 is the field loadPrimary reads. The descriptor's type is not looked at, so the
  // caller must pass the primary one.
  storeBoth32(descriptor.data() + 80, sectors);
}

std::string volumeProblemText(const VolumeProblem& problem) {
  // Indexed by the value of VolumeFault, so the order must follow the enum, and a new fault needs
  // its text at the same position and a larger array size.
  static constexpr std::array<std::string_view, 17> TEXTS{
      "no fault",
      "a sector of the volume could not be read as 2048 bytes of user data",
      "no primary volume descriptor from sector 16 on",
      "the volume descriptors are not ended by a set terminator",
      "a logical block size other than 2048",
      "a damaged directory record",
      "the two byte orders of a field disagree",
      "an extent past the end of the volume",
      "a directory met twice in the tree",
      "directories nested too deep",
      "a file of several extents",
      "an interleaved file",
      "a damaged path table",
      "the little- and big-endian path tables disagree",
      "the path table does not list the tree's directories",
      "a name with a slash, a backslash or a zero byte, or . or ..",
      "not enough memory",
  };
  const auto k = static_cast<std::size_t>(problem.fault);
  std::string text(k < TEXTS.size() ? TEXTS[k] : "unknown fault");
  if (problem.sector >= 0) text += " (sector " + std::to_string(problem.sector) + ")";
  if (!problem.path.empty()) text += ": " + problem.path;
  return text;
}

}  // namespace torvex
