// torvex-pack list: what an archive holds, entry by entry, as torvex walks, decodes,
// classifies and names it. Reads only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "folder/entry_facts.h"
#include "pack/command.h"
#include "platform/host.h"

namespace CLI {
class App;
}

namespace torvex::pack {

struct ListingEnd {
  ArchiveEnd reason = ArchiveEnd::endOfFile;
  int64_t offset = 0;  // where that header begins (or would begin)
};

struct ListedPicture {
  int32_t width = 0;
  int32_t height = 0;
  int bitsPerPixel = 0;  // BMP members only; 0 for raw image pictures
};

struct ListedEntry : EntryFacts {
  std::vector<ListedPicture> pictures;  // raw image pictures, or BMP members
  std::vector<std::string> names;       // the files torvex writes without options
  std::string binName;                  // the file torvex writes under -X
  // A raw image picture without pixels: torvex writes no file for it and stops there.
  bool conversionFails = false;
  // False behind an entry whose conversion fails: torvex never gets there, and the entry
  // has no names (binName is still what -X, which converts nothing, writes).
  bool reached = true;
  // torvex without -N extracts entries 0 to 9999; later ones only when -N names them.
  bool inDefaultRange = true;
};

struct ArchiveListing {
  std::string archive;  // the path as given
  int64_t size = 0;
  std::vector<ListedEntry> entries;
  ListingEnd end;
  int64_t trailingBytes = 0;  // bytes of the file from the end offset on
};

// Walks, decodes and names every entry. False when the archive cannot be opened, or the
// decoder's memory cannot be had (error tells which); bad data never fails.
bool listArchive(Host& host, const std::string& path, ArchiveListing& listing, std::string& error);

std::string listingText(const ArchiveListing& listing);
std::string listingJson(const ArchiveListing& listing);

struct ListArguments {
  std::string archive;
  bool json = false;
};

// Adds the subcommand to app, filling arguments when it is parsed.
CLI::App* addListCommand(CLI::App& app, ListArguments& arguments);

// Fails (status 1) only when the archive cannot be read.
CommandOutcome runListCommand(Host& host, const ListArguments& arguments);

}  // namespace torvex::pack
