// Small ISO 9660 volumes for the tests: sectors 0-15 empty, the primary descriptor at 16, the
// set terminator at 17, the little- and big-endian path tables at 18 and 19, then the
// directories (breadth first, as many sectors as their records need), then the files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace torvex::test {

struct IsoNode {
  std::string name;  // as recorded: "A.TXT;1" for a file, "SUB" for a directory
  bool directory = false;
  std::string data;                // a file's bytes
  std::vector<IsoNode> children;   // a directory's
  std::string systemUse;           // the records' system use field (an XA record, say)
  uint32_t freeAfter = 0;          // a file's: sectors no file uses left after it
};

inline IsoNode isoFile(std::string name, std::string data, std::string systemUse = {}) {
  return {.name = std::move(name), .directory = false, .data = std::move(data), .children = {}, .systemUse = std::move(systemUse), .freeAfter = 0};
}
inline IsoNode isoDirectory(std::string name, std::vector<IsoNode> children) {
  return {.name = std::move(name), .directory = true, .data = {}, .children = std::move(children), .systemUse = {}, .freeAfter = 0};
}

// The 14 bytes of a CD-ROM XA system use record with these attributes.
std::string xaRecord(uint16_t attributes, uint8_t fileNumber = 0);

// The whole volume as 2048-byte sectors. The root is a directory node (its name unused).
std::string buildIsoImage(const IsoNode& root);

// Every 2048-byte sector of the volume as a raw sector at its own address: Mode 1, or Mode 2
// Form 1 with subheader 1, 0, 0x08, 0.
std::string rawSectorImage(const std::string& iso, bool form1);

}  // namespace torvex::test
