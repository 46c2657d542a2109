/*
 * Classifies raw 2352-byte CD sectors, builds or refills them, and checks their codes. sectorForm
 * decides the form from the sync, the mode byte and the two subheader copies, and the rewriting
 * and checking functions branch on its answer. Whatever writes a sector must put header and data
 * in place first, then the EDC, then the ECC, because the EDC is computed over the data and the
 * ECC over both. No state is kept between calls.
 */
#include "disc/raw_sector.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "disc/sector_code.h"

namespace torvex {

namespace {

constexpr uint8_t SYNC[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr int32_t HEADER = 12;
constexpr int32_t SUBHEADER = 16;
constexpr int32_t MODE1_EDC = 2064;
constexpr int32_t FORM1_EDC = 2072;
constexpr int32_t FORM2_EDC = 2348;
constexpr uint8_t SUBMODE_FORM2 = 0x20;

bool hasSync(const uint8_t* sector) { return std::memcmp(sector, SYNC, sizeof SYNC) == 0; }

// The value must be 0 to 99: 59 gives 0x59, but 100 would give 0xA0, which fromBcd refuses.
uint8_t bcd(int32_t value) { return static_cast<uint8_t>((value / 10) << 4 | value % 10); }

std::optional<int32_t> fromBcd(uint8_t b) {
  if ((b >> 4) > 9 || (b & 0x0F) > 9) return std::nullopt;
  return (b >> 4) * 10 + (b & 0x0F);
}

void writeHeader(uint8_t* sector, int32_t lba, uint8_t mode) {
  std::memcpy(sector, SYNC, sizeof SYNC);
  // The header holds the address 150 frames on: logical sector 16 is frame 166, or 00:02:16,
  // stored as the bytes 00 02 16.
  const Msf msf = msfOfLba(lba);
  sector[HEADER] = bcd(msf.minute);
  sector[HEADER + 1] = bcd(msf.second);
  sector[HEADER + 2] = bcd(msf.frame);
  sector[HEADER + 3] = mode;
}

uint32_t storedEdc(const uint8_t* sector, int32_t at) { return loadLe32(sector + at); }

// EDC over bytes [from, at) stored at `at`.
void writeEdc(uint8_t* sector, int32_t from, int32_t at) {
  storeLe32(sector + at, sectorEdc({sector + from, static_cast<std::size_t>(at - from)}));
}

void finishMode1(RawSector out) {
  writeEdc(out.data(), 0, MODE1_EDC);
  // These 8 bytes lie within the area the parity covers, as does the EDC, so both must be final
  // before the ECC is computed.
  std::fill_n(out.data() + MODE1_EDC + 4, 8, uint8_t{0});
  writeSectorEcc(out, false);
}

void finishForm1(RawSector out) {
  // The EDC starts behind the header, and the ECC takes the header as zero. The same subheader and
  // data therefore give the same codes at any address.
  writeEdc(out.data(), SUBHEADER, FORM1_EDC);
  writeSectorEcc(out, true);
}

bool edcMatches(ConstRawSector s, int32_t from, int32_t at) {
  return sectorEdc(s.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(at - from))) == storedEdc(s.data(), at);
}

}  // namespace

int32_t framesOf(Msf msf) { return (msf.minute * 60 + msf.second) * FRAMES_PER_SECOND + msf.frame; }

Msf msfOfFrames(int32_t frames) {
  // A minute has 4500 frames: 4650 frames give minute 1, second 62 % 60 = 2 and frame 0.
  return {.minute = frames / (60 * FRAMES_PER_SECOND),
          .second = frames / FRAMES_PER_SECOND % 60,
          .frame = frames % FRAMES_PER_SECOND};
}

SectorForm sectorForm(ConstRawSector sector) {
  const uint8_t* s = sector.data();
  // The sync is tested first, because without it the byte at the mode's place is just audio data.
  if (!hasSync(s)) return SectorForm::audio;
  switch (s[HEADER + 3]) {
    case 0: return SectorForm::mode0;
    case 1: return SectorForm::mode1;
    case 2: break;
    default: return SectorForm::badMode;
  }
  if (std::memcmp(s + SUBHEADER, s + SUBHEADER + 4, 4) != 0) return SectorForm::mode2Formless;
  return (s[SUBHEADER + 2] & SUBMODE_FORM2) != 0 ? SectorForm::mode2Form2 : SectorForm::mode2Form1;
}

// The result points into the sector passed in and lives no longer than it. The form is taken on
// trust from the caller, not worked out again.
std::span<const uint8_t> sectorUserData(ConstRawSector sector, SectorForm form) {
  switch (form) {
    case SectorForm::mode1: return sector.subspan(16, USER_DATA_SIZE);
    case SectorForm::mode2Form1: return sector.subspan(24, USER_DATA_SIZE);
    case SectorForm::mode2Form2: return sector.subspan(24, FORM2_DATA_SIZE);
    case SectorForm::mode0:
    case SectorForm::mode2Formless: return sector.subspan(16, MODE2_DATA_SIZE);
    case SectorForm::audio:
    case SectorForm::badMode: break;
  }
  return sector;
}

void makeMode1Sector(RawSector out, int32_t lba, UserData data) {
  writeHeader(out.data(), lba, 1);
  std::memcpy(out.data() + 16, data.data(), USER_DATA_SIZE);
  finishMode1(out);
}

void makeMode2Form1Sector(RawSector out, int32_t lba, std::span<const uint8_t, 4> subheader, UserData data) {
  writeHeader(out.data(), lba, 2);
  std::memcpy(out.data() + SUBHEADER, subheader.data(), 4);
  // The second copy must equal the first, or sectorForm would call the sector formless.
  std::memcpy(out.data() + SUBHEADER + 4, subheader.data(), 4);
  std::memcpy(out.data() + 24, data.data(), USER_DATA_SIZE);
  finishForm1(out);
}

bool rewriteSectorData(RawSector sector, UserData data) {
  // The form is read before anything is written, so a refused sector keeps its bytes.
  const SectorForm form = sectorForm(sector);
  if (form == SectorForm::mode1) {
    std::memcpy(sector.data() + 16, data.data(), USER_DATA_SIZE);
    finishMode1(sector);
    return true;
  }
  if (form == SectorForm::mode2Form1) {
    std::memcpy(sector.data() + 24, data.data(), USER_DATA_SIZE);
    finishForm1(sector);
    return true;
  }
  return false;
}

std::optional<Msf> headerAddress(ConstRawSector sector) {
  const auto minute = fromBcd(sector[HEADER]);
  const auto second = fromBcd(sector[HEADER + 1]);
  const auto frame = fromBcd(sector[HEADER + 2]);
  // Only second and frame need a range test, since two BCD digits already hold the minute to 99.
  if (!minute || !second || !frame || *second >= 60 || *frame >= FRAMES_PER_SECOND) return std::nullopt;
  return Msf{.minute = *minute, .second = *second, .frame = *frame};
}

SectorCheck checkSector(ConstRawSector sector) {
  SectorCheck check{.form = sectorForm(sector)};
  // Audio has no header, so decoding an address from it would report a fault where there is none.
  if (check.form == SectorForm::audio) return check;
  check.headerReadable = headerAddress(sector).has_value();
  switch (check.form) {
    case SectorForm::mode1:
      check.edcMatches = edcMatches(sector, 0, MODE1_EDC);
      check.eccMatches = sectorEccMatches(sector, false);
      check.paddingZero = std::all_of(sector.begin() + MODE1_EDC + 4, sector.begin() + MODE1_EDC + 12,
                                      [](uint8_t b) { return b == 0; });
      break;
    case SectorForm::mode2Form1:
      check.edcMatches = edcMatches(sector, SUBHEADER, FORM1_EDC);
      check.eccMatches = sectorEccMatches(sector, true);
      break;
    case SectorForm::mode2Form2:
      check.edcMatches = storedEdc(sector.data(), FORM2_EDC) == 0 || edcMatches(sector, SUBHEADER, FORM2_EDC);
      break;
    // The remaining forms have no codes checked here and keep the defaults, so only their header
    // address can make ok() false.
    default: break;
  }
  return check;
}

std::optional<ImageMode> detectImageMode(std::span<const uint8_t> start, int64_t fileSize) {
  if (fileSize <= 0) return std::nullopt;
  // The size alone cannot decide: 301056 bytes are 128 raw sectors or 147 cooked ones, so the sync
  // settles it. The length of the start is tested before its bytes are read.
  if (fileSize % RAW_SECTOR_SIZE == 0 && start.size() >= static_cast<std::size_t>(RAW_SECTOR_SIZE) && hasSync(start.data())) {
    if (start[HEADER + 3] == 1) return ImageMode::rawMode1;
    if (start[HEADER + 3] == 2) return ImageMode::rawMode2;
  }
  // A first sector with sync rules out cooked, so an image starting with a raw sector of mode 0
  // gets nullopt even if its size is a multiple of 2048.
  if (fileSize % USER_DATA_SIZE == 0 && !(start.size() >= sizeof SYNC && hasSync(start.data()))) return ImageMode::cooked;
  return std::nullopt;
}

}  // namespace torvex
