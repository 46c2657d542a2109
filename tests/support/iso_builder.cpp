/*
 * Turns a tree of nodes into the bytes of a disc volume, and can wrap such a volume into raw
 * sectors. The work goes in two passes: layOut first gives each directory and file its extent and
 * size, then directoryText, pathTable and descriptor write bytes that refer to those places. Sizes
 * can be settled first because a record's length doesn't depend on the numbers in it. The layout
 * points into the caller's tree, which must stay unchanged until the image is built.
 */
#include "support/iso_builder.h"

#include <array>
#include <map>

#include "disc/raw_sector.h"
#include "support/le_fields.h"

namespace torvex::test {

namespace {

constexpr std::size_t SECTOR = 2048;

std::string be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string be32(uint32_t v) { return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v)); }
std::string both16(uint16_t v) { return le16(v) + be16(v); }
// Least significant byte first, then the same value reversed: 20 gives 14 00 00 00 00 00 00 14 in
// hex.
std::string both32(uint32_t v) { return le32(v) + be32(v); }
std::size_t sectorsOf(std::size_t bytes) { return (bytes + SECTOR - 1) / SECTOR; }

// The fixed fields take 33 bytes, so a name of even length gets a pad byte to keep the system use
// field at an even offset. "A.TXT;1" with a 14-byte system use field gives 33 + 7 + 14 = 54.
std::string record(const std::string& name, uint32_t extent, uint32_t size, bool directory, const std::string& systemUse) {
  std::string r;
  r += '\0';
  r += '\0';
  r += both32(extent) + both32(size);
  r += std::string(7, '\1');
  r += static_cast<char>(directory ? 2 : 0);
  r += std::string(2, '\0');
  r += both16(1);
  r += static_cast<char>(name.size());
  r += name;
  if (name.size() % 2 == 0) r += '\0';
  r += systemUse;
  // The length is known only now and has one byte to go in, so a record must stay within 255
  // bytes.
  r[0] = static_cast<char>(r.size());
  return r;
}

// Where everything goes, worked out before anything is written.
struct Placed {
  const IsoNode* node;
  std::size_t parent;  // index of the parent directory in `directories`
  uint32_t extent = 0;
  uint32_t size = 0;
};

struct Layout {
  std::vector<Placed> directories;  // breadth first, the root first
  std::vector<Placed> files;
  // An index into directories or files, whichever the node's directory flag selects.
  std::map<const IsoNode*, std::size_t> placeOf;
};

// The records packed as directoryText packs them: none across a sector's end.
std::size_t directoryBytes(const IsoNode& d) {
  std::size_t used = 68;  // "." and ".."
  for (const IsoNode& c : d.children) {
    const std::size_t n = record(c.name, 0, 0, c.directory, c.systemUse).size();
    // With 2030 bytes used, a 40-byte record starts at 2048. directoryText must break at the same
    // points, or its final resize would cut records off.
    if (used % SECTOR + n > SECTOR) used = sectorsOf(used) * SECTOR;
    used += n;
  }
  return sectorsOf(used) * SECTOR;
}

Layout layOut(const IsoNode& root) {
  Layout l;
  l.directories.push_back({.node = &root, .parent = 0});
  // Indexed because the vector grows during the loop; the inner loop walks the node's own
  // children, which growth doesn't move.
  for (std::size_t k = 0; k < l.directories.size(); ++k) {
    for (const IsoNode& c : l.directories[k].node->children) {
      if (c.directory) l.directories.push_back({.node = &c, .parent = k});
    }
  }
  // The first sector after the path tables, which have one sector each and so must not exceed 2048
  // bytes.
  uint32_t next = 20;
  for (std::size_t k = 0; k < l.directories.size(); ++k) {
    Placed& d = l.directories[k];
    d.size = static_cast<uint32_t>(directoryBytes(*d.node));
    d.extent = next;
    next += static_cast<uint32_t>(d.size / SECTOR);
    l.placeOf[d.node] = k;
  }
  for (const Placed& d : l.directories) {
    for (const IsoNode& c : d.node->children) {
      if (c.directory) continue;
      l.files.push_back({.node = &c, .parent = 0, .extent = next, .size = static_cast<uint32_t>(c.data.size())});
      l.placeOf[&c] = l.files.size() - 1;
      // 2049 bytes with freeAfter 3 advance by 2 + 3 = 5 sectors. An empty file without freeAfter
      // advances by none and shares its extent with the next file.
      next += static_cast<uint32_t>(sectorsOf(c.data.size())) + c.freeAfter;
    }
  }
  return l;
}

std::string directoryText(const Layout& l, const Placed& d) {
  const Placed& parent = l.directories[d.parent];
  // The root's parent index is 0, itself, so its ".." record points back to the root.
  std::string text = record(std::string(1, '\0'), d.extent, d.size, true, "") + record(std::string(1, '\1'), parent.extent, parent.size, true, "");
  for (const IsoNode& c : d.node->children) {
    const Placed& p = c.directory ? l.directories[l.placeOf.at(&c)] : l.files[l.placeOf.at(&c)];
    const std::string r = record(c.name, p.extent, p.size, c.directory, c.systemUse);
    if (text.size() % SECTOR + r.size() > SECTOR) text.resize(sectorsOf(text.size()) * SECTOR, '\0');
    text += r;
  }
  text.resize(d.size, '\0');
  return text;
}

std::string pathTable(const Layout& l, bool bigEndian) {
  std::string t;
  for (const Placed& d : l.directories) {
    const std::string name = d.node == l.directories[0].node ? std::string(1, '\0') : d.node->name;
    t += static_cast<char>(name.size());
    t += '\0';
    t += bigEndian ? be32(d.extent) : le32(d.extent);
    // Directory numbers in the table count from 1, so the root is its own parent 1.
    t += bigEndian ? be16(static_cast<uint16_t>(d.parent + 1)) : le16(static_cast<uint16_t>(d.parent + 1));
    t += name;
    if (name.size() % 2 != 0) t += '\0';
  }
  return t;
}

std::string descriptor(const Layout& l, uint32_t volumeSectors, uint32_t pathTableSize) {
  std::string s(SECTOR, '\0');
  s.replace(0, 7, "\1CD001\1");
  s.replace(8, 32, std::string(32, ' ').replace(0, 6, "TORVEX"));
  s.replace(40, 32, std::string(32, ' ').replace(0, 9, "TEST_DISC"));
  s.replace(80, 8, both32(volumeSectors));
  s.replace(120, 4, both16(1));
  s.replace(124, 4, both16(1));
  s.replace(128, 4, both16(2048));
  s.replace(132, 8, both32(pathTableSize));
  s.replace(140, 4, le32(18));
  s.replace(148, 4, be32(19));
  const Placed& root = l.directories[0];
  s.replace(156, 34, record(std::string(1, '\0'), root.extent, root.size, true, ""));
  return s;
}

}  // namespace

std::string xaRecord(uint16_t attributes, uint8_t fileNumber) {
  std::string r(14, '\0');
  r.replace(4, 2, be16(attributes));
  r[6] = 'X';
  r[7] = 'A';
  r[8] = static_cast<char>(fileNumber);
  return r;
}

std::string buildIsoImage(const IsoNode& root) {
  const Layout l = layOut(root);
  // Starts from the end of the directories, so a volume without files still gets its full length.
  // Free sectors after the last file are not counted.
  uint32_t end = l.directories.back().extent + l.directories.back().size / SECTOR;
  for (const Placed& f : l.files) end = std::max<uint32_t>(end, f.extent + static_cast<uint32_t>(sectorsOf(f.size)));
  std::string image(std::size_t{end} * SECTOR, '\0');
  const std::string little = pathTable(l, false);
  image.replace(16 * SECTOR, SECTOR, descriptor(l, end, static_cast<uint32_t>(little.size())));
  // The literal is split because the hex escape would otherwise take in the C and D that follow.
  image.replace(17 * SECTOR, 7, "\xFF" "CD001\1");
  image.replace(18 * SECTOR, little.size(), little);
  image.replace(19 * SECTOR, little.size(), pathTable(l, true));
  for (const Placed& d : l.directories) image.replace(d.extent * SECTOR, d.size, directoryText(l, d));
  for (const Placed& f : l.files) image.replace(f.extent * SECTOR, f.size, f.node->data);
  return image;
}

// The volume's length must be a multiple of USER_DATA_SIZE, as each step takes a whole block.
std::string rawSectorImage(const std::string& iso, bool form1) {
  std::string raw;
  std::array<uint8_t, RAW_SECTOR_SIZE> sector{};
  const std::array<uint8_t, 4> subheader{1, 0, 0x08, 0};
  for (std::size_t at = 0; at < iso.size(); at += USER_DATA_SIZE) {
    const auto lba = static_cast<int32_t>(at / USER_DATA_SIZE);
    const UserData data(reinterpret_cast<const uint8_t*>(iso.data()) + at, USER_DATA_SIZE);
    if (form1) {
      makeMode2Form1Sector(sector, lba, subheader, data);
    } else {
      makeMode1Sector(sector, lba, data);
    }
    raw.append(reinterpret_cast<const char*>(sector.data()), sector.size());
  }
  return raw;
}

}  // namespace torvex::test
