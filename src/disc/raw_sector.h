// Raw 2352-byte CD sectors: their forms, their user data, sectors made afresh around new
// data and checked, the mode of a raw image told from its first sector, and sector
// addresses as minutes:seconds:frames.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace torvex {

inline constexpr int32_t RAW_SECTOR_SIZE = 2352;
inline constexpr int32_t USER_DATA_SIZE = 2048;
inline constexpr int32_t FORM2_DATA_SIZE = 2324;
inline constexpr int32_t MODE2_DATA_SIZE = 2336;  // everything behind the header
// Logical sector 0 (the first of the program area) is at 00:02:00.
inline constexpr int32_t MSF_LBA_OFFSET = 150;
inline constexpr int32_t FRAMES_PER_SECOND = 75;

using RawSector = std::span<uint8_t, RAW_SECTOR_SIZE>;
using ConstRawSector = std::span<const uint8_t, RAW_SECTOR_SIZE>;
using UserData = std::span<const uint8_t, USER_DATA_SIZE>;

// A sector address: minute, second (0..59), frame (0..74).
struct Msf {
  int32_t minute = 0;
  int32_t second = 0;
  int32_t frame = 0;
  friend bool operator==(const Msf&, const Msf&) = default;
};

// Frames counted from 00:00:00 (a time in a CUE sheet), and back (0 <= frames).
int32_t framesOf(Msf msf);
Msf msfOfFrames(int32_t frames);
// The header address of a logical sector (lba >= -150) and back: 150 frames apart.
inline Msf msfOfLba(int32_t lba) { return msfOfFrames(lba + MSF_LBA_OFFSET); }
inline int32_t lbaOfMsf(Msf msf) { return framesOf(msf) - MSF_LBA_OFFSET; }

// What a sector's bytes say it is. A sector without the 12 sync bytes is audio (or not a
// data sector at all); a Mode 2 sector whose two copies of the subheader agree is of the
// CD-ROM XA forms, its Form told by submode bit 5; one whose copies differ is formless.
enum class SectorForm {
  audio,
  mode0,          // header mode 0: 2336 zero bytes
  mode1,          // 2048 data, EDC, 8 zero bytes, ECC
  mode2Form1,     // subheader twice, 2048 data, EDC, ECC (header taken as zero)
  mode2Form2,     // subheader twice, 2324 data, EDC (0 when not used)
  mode2Formless,  // 2336 data
  badMode,        // sync, but a mode byte other than 0, 1 and 2
};

SectorForm sectorForm(ConstRawSector sector);
// The bytes of the sector the form leaves to data (for audio and badMode: all 2352).
std::span<const uint8_t> sectorUserData(ConstRawSector sector, SectorForm form);

// Makes the sector at logical sector `lba` afresh: sync, header, the data, EDC, zeros and
// ECC. Form 1 takes the 4 subheader bytes (file, channel, submode, coding) and writes them
// twice; its submode should not have the Form 2 bit.
void makeMode1Sector(RawSector out, int32_t lba, UserData data);
void makeMode2Form1Sector(RawSector out, int32_t lba, std::span<const uint8_t, 4> subheader, UserData data);

// Puts new data into a Mode 1 or Mode 2 Form 1 sector, keeping its sync, header and
// subheader, and writes its EDC and ECC afresh. Every other form is left as it is and
// false returned: a Form 2 sector (streamed video and audio) is never rewritten.
bool rewriteSectorData(RawSector sector, UserData data);

// What a sector's codes say. A form without codes, or a Form 2 sector whose EDC field is 0,
// has edcMatches and eccMatches true; paddingZero is about Mode 1's 8 bytes after the EDC.
struct SectorCheck {
  SectorForm form = SectorForm::audio;
  bool headerReadable = true;  // the address in BCD, a valid minute:second:frame
  bool edcMatches = true;
  bool eccMatches = true;
  bool paddingZero = true;
  bool ok() const { return headerReadable && edcMatches && eccMatches && paddingZero; }
};
SectorCheck checkSector(ConstRawSector sector);

// The address in a data sector's header; nullopt when it is not BCD or out of range.
std::optional<Msf> headerAddress(ConstRawSector sector);

// How the sectors of a disc image are stored, told apart without a sheet.
enum class ImageMode {
  cooked,     // 2048-byte user data sectors (.iso)
  rawMode1,   // 2352-byte Mode 1 sectors
  rawMode2,   // 2352-byte Mode 2 sectors (CD-ROM XA)
};

// The mode of an image from its first bytes (as many as it has, up to a raw sector) and its
// size: raw when the size is a multiple of 2352 and the first sector has the sync and mode 1
// or 2 in its header; cooked when the size is a multiple of 2048 and it is not raw. nullopt
// for anything else (an empty file, a first sector of audio).
std::optional<ImageMode> detectImageMode(std::span<const uint8_t> start, int64_t fileSize);

}  // namespace torvex
