// torvex-pack.json, the manifest of an unpacked folder: what the input was, where each of
// its entries and pictures lay, which file of the folder holds it, and the hash of every
// file as unpack wrote it (docs/formats.md describes the format). Written here; read and
// checked by manifest_check.h, from its folder by manifest_file.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "folder/entry_facts.h"

namespace torvex::pack {

inline constexpr int MANIFEST_VERSION = 1;
inline constexpr const char* MANIFEST_FORMAT = "torvex-pack unpacked folder";
inline constexpr const char* MANIFEST_HASH = "xxh3-64";
inline constexpr const char* MANIFEST_NAME = "torvex-pack.json";
inline constexpr const char* GALLERY_NAME = "index.html";
inline constexpr const char* TRAILING_NAME = "trailing-bytes.bin";

enum class InputKind { archive, bmpSequence, rawImage };

struct ManifestPicture {
  int picture = 0;      // its number in the entry (or the file): torvex's numbering
  std::string file;     // empty: none written (note says why)
  std::string hash;
  uint32_t width = 0;
  uint32_t height = 0;
  int depth = 8;        // bits per pixel
  std::string note;
};

struct ManifestEntry : EntryFacts {
  std::string data;  // the file of its decoded bytes
  std::string dataHash;
  std::vector<ManifestPicture> pictures;
};

struct Manifest {
  int version = MANIFEST_VERSION;
  std::string inputName;  // the file name, without folder
  int64_t inputSize = 0;
  std::string inputHash;
  InputKind kind = InputKind::archive;
  bool bmpPictures = false;  // pictures written as BMP (--bmp) rather than PNG
  // An archive: its entries. A BMP sequence or a raw image file: one entry, the whole
  // file as its data, its pictures found in it.
  std::vector<ManifestEntry> entries;
  ArchiveEnd endReason = ArchiveEnd::endOfFile;  // why the walk over an archive's entries ended
  int64_t endOffset = 0;     // where
  int64_t trailingSize = 0;  // bytes of the file from endOffset on
  std::string trailingFile;
  std::string trailingHash;
};

// Names in JSON ("archive", "bmpSequence", "rawImage"), and back.
const char* inputKindName(InputKind kind);
std::optional<InputKind> inputKindOfName(std::string_view name);

// Every file name the manifest gives (the input's, the data, picture and trailing files')
// spelled afresh: the tool keeps names as its own bytes, the manifest as the system spells
// them on disk (host.nameForText one way, host.textFromSystem the other).
void respellNames(Manifest& manifest, const std::function<std::string(std::string_view)>& respell);

// The manifest's JSON text, which parseManifest reads back to the same records.
std::string manifestJson(const Manifest& manifest);

}  // namespace torvex::pack
