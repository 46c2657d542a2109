// The inputs of apply_patch.sh: an original of SIZE MiB (a disc image's worth of varied
// sectors), the file a translation would make of it, and a BPS and a PPF 3 patch between
// them, both written through the streaming writers as a repack would feed them, range by
// range, never holding either file. Usage: torvex_make_patches DIR SIZE_MIB
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "patch/bps.h"
#include "patch/crc32.h"
#include "patch/ppf.h"

namespace {

constexpr std::size_t SECTOR = 2048;

// Sector k of the original: varied, but the same for one k.
void originalSector(uint64_t k, std::vector<uint8_t>& bytes) {
  uint32_t x = static_cast<uint32_t>(k * 2654435761u + 12345);
  for (uint8_t& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
}

// Every 50th sector has 100 bytes rewritten (a translated text), the rest stays.
bool changed(uint64_t k) { return k % 50 == 7; }

std::ofstream::pos_type written(std::ofstream& out) { return out.tellp(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DIR SIZE_MIB\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const uint64_t sectors = std::strtoull(argv[2], nullptr, 10) * (1 << 20) / SECTOR;
  const uint64_t size = sectors * SECTOR;
  std::ofstream original(dir + "/ORIGINAL.BIN", std::ios::binary);
  std::ofstream expected(dir + "/EXPECTED.BIN", std::ios::binary);
  std::ofstream bpsFile(dir + "/PATCH.BPS", std::ios::binary);
  std::ofstream ppfFile(dir + "/PATCH.PPF", std::ios::binary);
  const auto sinkTo = [](std::ofstream& file) {
    return [&file](std::span<const uint8_t> bytes) {
      file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      return static_cast<bool>(file);
    };
  };
  torvex::BpsWriter bps(sinkTo(bpsFile), size, size);
  torvex::PpfWriter ppf(sinkTo(ppfFile), {.description = "bench"}, size, size);
  std::vector<uint8_t> sector(SECTOR);
  uint32_t sourceCrc = 0;
  uint32_t targetCrc = 0;
  uint64_t same = 0;  // sectors kept since the last change, not yet described
  for (uint64_t k = 0; k < sectors; ++k) {
    originalSector(k, sector);
    original.write(reinterpret_cast<const char*>(sector.data()), SECTOR);
    sourceCrc = torvex::crc32(sector, sourceCrc);
    if (changed(k)) {
      for (std::size_t i = 500; i < 600; ++i) sector[i] ^= 0x20;
      bps.sourceRead(same * SECTOR + 500);
      bps.targetRead(std::span<const uint8_t>(sector).subspan(500, 100));
      same = 0;
      bps.sourceRead(SECTOR - 600);
      ppf.change(k * SECTOR + 500, std::span<const uint8_t>(sector).subspan(500, 100));
    } else {
      ++same;
    }
    expected.write(reinterpret_cast<const char*>(sector.data()), SECTOR);
    targetCrc = torvex::crc32(sector, targetCrc);
  }
  bps.sourceRead(same * SECTOR);
  if (!bps.finish(sourceCrc, targetCrc) || !ppf.finish()) {
    std::fprintf(stderr, "%s\n", torvex::patchFaultText(bps.fault().ok() ? ppf.fault() : bps.fault()).c_str());
    return 1;
  }
  std::printf("original %llu bytes, BPS %lld bytes, PPF %lld bytes\n", static_cast<unsigned long long>(size),
              static_cast<long long>(written(bpsFile)), static_cast<long long>(written(ppfFile)));
  return 0;
}
