// ISO 9660 volumes: the primary volume descriptor, directory records with their CD-ROM XA
// attributes, the walk over every file of the tree checked against the path tables, and the
// small edits a rebuilt image needs. Everything is read through a SectorReader, a sector at
// a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "disc/raw_sector.h"
#include "disc/sector_reader.h"

namespace torvex {

inline constexpr int64_t FIRST_VOLUME_DESCRIPTOR = 16;
// Deeper than ISO 9660's 8 levels, as Rock Ridge trees go, but bounded.
inline constexpr int32_t MAX_DIRECTORY_DEPTH = 64;

// CD-ROM XA attribute bits of a directory record's system use field.
inline constexpr uint16_t XA_FORM1 = 0x0800;
inline constexpr uint16_t XA_FORM2 = 0x1000;
inline constexpr uint16_t XA_INTERLEAVED = 0x2000;
inline constexpr uint16_t XA_CDDA = 0x4000;
inline constexpr uint16_t XA_DIRECTORY = 0x8000;

struct DirectoryRecord {
  uint8_t length = 0;
  uint8_t extendedAttributeLength = 0;
  uint32_t extent = 0;
  uint32_t size = 0;
  uint8_t flags = 0;  // bit 1 a directory, bit 7 not the file's last extent
  uint8_t fileUnitSize = 0;
  uint8_t interleaveGap = 0;
  uint16_t volumeSequence = 0;
  std::string name;               // as recorded ("A.TXT;1"); "\0" is the directory itself, "\1" its parent
  std::vector<uint8_t> systemUse; // kept as bytes (XA, Rock Ridge, ...)
  bool isDirectory() const { return (flags & 0x02) != 0; }
};

// The XA record at the start of a system use field (14 bytes, "XA" at 6), when there is one.
struct XaAttributes {
  bool present = false;
  uint16_t attributes = 0;  // XA_FORM1, XA_FORM2, ...
  uint8_t fileNumber = 0;
};
XaAttributes xaAttributesOf(const DirectoryRecord& record);

enum class VolumeFault {
  none,
  readFailed,           // a sector the volume needs could not be read as user data
  noPrimaryDescriptor,
  noTerminator,         // descriptors from sector 16 on not ended by a set terminator
  blockSize,            // a logical block size other than 2048
  recordDamaged,        // a directory record shorter than its fields, past its sector, or its name past it
  byteOrdersDisagree,   // the two byte orders of a field differ
  pastVolumeEnd,        // an extent reaching past the volume's sectors
  directoryLoop,        // a directory met twice in the tree
  tooDeep,              // directories nested deeper than MAX_DIRECTORY_DEPTH
  multiExtentFile,      // a file of several extents
  interleavedFile,      // a file in interleaved units
  pathTableDamaged,     // a path table past its size or the volume, or naming a parent not before it
  pathTablesDisagree,   // the little- and big-endian path tables differ
  pathTableNotTree,     // the path table's directories are not the tree's
  badName,              // a name with a slash, a backslash or a zero byte, or "." or ".."
  outOfMemory,
};

struct VolumeProblem {
  VolumeFault fault = VolumeFault::none;
  int64_t sector = -1;  // where it was met, when known
  std::string path;     // the directory or file it concerns, when known
};
std::string volumeProblemText(const VolumeProblem& problem);

struct PrimaryVolume {
  std::string systemId;
  std::string volumeId;
  uint32_t volumeSpaceSize = 0;  // sectors
  uint32_t pathTableSize = 0;    // bytes
  uint32_t pathTableL = 0;       // sector of the little-endian path table
  uint32_t pathTableM = 0;       // of the big-endian one
  DirectoryRecord root;
  int64_t terminatorSector = 0;
};

// A file or directory of the tree, and where its record lies (for an edit in place).
struct VolumeFile {
  std::string path;  // from the root, names as recorded, '/' between them: "MOVIE/OPEN.STR;1"
  DirectoryRecord record;
  XaAttributes xa;
  int64_t recordSector = 0;
  int32_t recordOffset = 0;
  uint32_t parentExtent = 0;  // of the directory holding the record
  int64_t firstSector() const { return int64_t{record.extent} + record.extendedAttributeLength; }
  bool isForm2() const { return xa.present && (xa.attributes & XA_FORM2) != 0; }
};

struct Volume {
  PrimaryVolume primary;
  std::vector<VolumeFile> files;  // depth first: a directory, then what it holds
};

// The record at the start of `bytes` (which run to the end of its sector). recordDamaged or
// byteOrdersDisagree when it cannot be taken.
VolumeFault parseDirectoryRecord(std::span<const uint8_t> bytes, DirectoryRecord& record);

// The descriptors from sector 16 to the set terminator, and the primary one among them.
bool readPrimaryVolume(SectorReader& reader, PrimaryVolume& volume, VolumeProblem& problem);

// The primary descriptor, every file and directory of the tree, and the path tables (both
// byte orders) checked against the tree's directories.
bool readVolume(SectorReader& reader, Volume& volume, VolumeProblem& problem);

// Writes a record's extent and size (both byte orders) into the directory sector holding it
// at `offset`; false, changing nothing, when no whole record lies there.
bool updateDirectoryRecord(std::span<uint8_t> directorySector, std::size_t offset, uint32_t extent, uint32_t size);

// Writes the volume space size (both byte orders) into a primary volume descriptor.
void setVolumeSpaceSize(std::span<uint8_t, USER_DATA_SIZE> descriptor, uint32_t sectors);

}  // namespace torvex
