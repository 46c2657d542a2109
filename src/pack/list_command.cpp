/*
 * Builds a listing of one archive and renders it as a table or as JSON. runListCommand sends a
 * disc image to the disc listing; otherwise listArchive fills an ArchiveListing through
 * walkListing, which opens the file, lets describeEntries decode, classify and name the entries
 * the walk reports, and then records where and why the walk ended. listingText and listingJson
 * read that finished structure and touch no file. A failure travels as a ListFailure and is worded
 * in one place; the listing may then be partly filled, so callers use the error text instead.
 */
#include "pack/list_command.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <cstdio>

#include "archive/container.h"
#include "archive/decoded_entry.h"
#include "common/path.h"
#include "common/sector.h"
#include "common/text_format.h"
#include "convert/converters.h"
#include "convert/extract.h"
#include "convert/naming.h"
#include "image/picture_layout.h"
#include "folder/file_access.h"
#include "folder/json_text.h"
#include "pack/disc_list.h"

namespace torvex::pack {

namespace {

// The highest number -N can name.
constexpr int MAX_RANGE_NUMBER = 32767;

// The outputs torvex gives an entry: its own naming functions, with the output location
// of a run without one (the current directory) and no options.
void nameEntry(const PathParts& archive, ListedEntry& entry, const std::vector<RawPictureLayout>& raw) {
  const OutputLocation plain;
  const std::string stem = entryStem(archive.stem, archive.extension, entry.index);
  // Set for every kind, before the switch, because the -X column and the JSON show it even for an
  // entry that ends up with no other names.
  entry.binName = outputPathFor(plain, stem, EXT_BIN);
  switch (entry.kind) {
    case EntryKind::data:
      entry.names = {entry.binName};
      break;
    case EntryKind::bmp:
      // A BMP entry is stored whole as decoded, however many members it holds.
      entry.names = {outputPathFor(plain, stem, EXT_BMP)};
      break;
    case EntryKind::raw:
      // The entry's work file carries the entry's stem, which is picture 0's. A picture
      // without pixels is written nowhere: torvex reports it and stops there.
      for (std::size_t k = 0; k < raw.size() && raw[k].hasPixels; ++k) {
        // The stem is upper-cased in this branch alone. With pixels in pictures 0 and 1 but not in
        // 2, the entry gets two names; with no layouts at all it gets none, which namesText shows
        // as a dash.
        entry.names.push_back(outputPathFor(plain, pictureStem(upperAscii(stem), static_cast<int>(k)), EXT_BMP));
      }
      break;
  }
}

// Fills entry in the order the facts depend on one another: header fields, then decoded data,
// which gives kind and size, then the pictures of that kind, and the names last, since they need
// both the kind and the raw layouts. False means that the decoder could not be opened, which
// describeEntries takes as want of memory; entry is then half filled and must not be listed.
bool describeEntry(InputFile& archive, const PathParts& archiveParts, int index,
                   const ArchiveEntryInfo& walked, ListedEntry& entry) {
  entry.index = index;
  // The bound is inclusive: the entry whose index equals DEFAULT_LAST_INDEX is still in range, and
  // the one after it is the first that rangeNote speaks of.
  entry.inDefaultRange = index <= DEFAULT_LAST_INDEX;
  entry.offset = walked.offset;
  entry.packedSize = walked.header.packedSize;
  entry.reserved = walked.header.reserved;
  DecodedEntry decoded;
  if (!decoded.open(archive, walked.offset, walked.header.packedSize)) return false;
  // The kind is judged from the first decoded group alone and with default options, so it is the
  // kind of a run without options.
  entry.kind = entryKindOfClass(
      classifyEntry(decoded.firstGroup(), decoded.firstGroupSize(), ConversionOptions{}, entryConverterFor));
  entry.decodedSize = decoded.size();
  // Positions count from the start of the decoded data, not of the archive. The function borrows
  // decoded by reference, so it must not be kept beyond this call.
  const ReadAt read = [&](int64_t position, uint8_t* out, std::size_t size) {
    return decoded.readAt(position, out, size);
  };
  std::vector<RawPictureLayout> raw;
  if (entry.kind == EntryKind::raw) {
    raw = rawImagePictures(read);
    // The depth of 0 is a filler for raw pictures: contentsText and listingJson print a depth for
    // BMP members alone.
    for (const RawPictureLayout& picture : raw) entry.pictures.push_back({picture.width, picture.height, 0});
    // The last picture decides. If the third of three has no pixels, the entry fails after two
    // names. The test for an empty list must come first, since back() on an empty vector is
    // undefined; an empty list does not count as a failure.
    entry.conversionFails = !raw.empty() && !raw.back().hasPixels;
  } else if (entry.kind == EntryKind::bmp) {
    for (const BmpMemberLayout& member : bmpSequenceMembers(read)) {
      entry.pictures.push_back({member.width, member.height, member.bitsPerPixel});
    }
  }
  nameEntry(archiveParts, entry, raw);
  return true;
}

std::string contentsText(const ListedEntry& entry) {
  if (entry.kind == EntryKind::data) return entry.reached ? "" : "(not reached: torvex stops before)";
  const bool raw = entry.kind == EntryKind::raw;
  const std::size_t count = entry.pictures.size();
  std::string text = std::to_string(count) + (raw ? (count == 1 ? " picture" : " pictures")
                                                  : (count == 1 ? " member" : " members"));
  // Exactly four pictures are shown without dots; a fifth adds them. Five BMP members of 64x32 at
  // 8 bits read "5 members 64x32x8, 64x32x8, 64x32x8, 64x32x8, ...".
  constexpr std::size_t SHOWN = 4;
  for (std::size_t k = 0; k < count && k < SHOWN; ++k) {
    const ListedPicture& p = entry.pictures[k];
    text += k == 0 ? " " : ", ";
    text += std::to_string(p.width) + "x" + std::to_string(p.height);
    if (!raw) text += "x" + std::to_string(p.bitsPerPixel);
  }
  if (count > SHOWN) text += ", ...";
  if (entry.conversionFails) text += " (the last has no pixels: torvex stops there)";
  if (!entry.reached) text += " (not reached: torvex stops before)";
  return text;
}

// Up to three names are written out. Beyond that the first, the last and the count stand for all,
// so twelve names take the room of two and end in "(12 files)". The dash keeps the cell of an
// entry without names from being blank.
std::string namesText(const std::vector<std::string>& names) {
  if (names.empty()) return "-";
  if (names.size() <= 3) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
    return text;
  }
  return names.front() + " ... " + names.back() + " (" + std::to_string(names.size()) + " files)";
}

std::string endText(const ArchiveListing& listing) {
  const ListingEnd& end = listing.end;
  const std::string at = withThousands(end.offset);
  std::string text;
  switch (end.reason) {
    case ArchiveEnd::endOfFile:
      // The end offset lies past the file when the last entry's sectors were cut off. A size of
      // 5,000 with an end at 6,144 is told as 1,144 bytes before the sectors end, and walkListing
      // has then set trailingBytes to 0.
      if (end.offset > listing.size) {
        text = "the end of the file, " + withThousands(end.offset - listing.size) +
               " bytes before the last entry's sectors end";
      } else {
        text = "the end of the file at offset " + at;
      }
      break;
    case ArchiveEnd::shortHeader:
      text = "a header cut short at offset " + at;
      break;
    case ArchiveEnd::noMagic:
      text = "a header without the magic at offset " + at;
      break;
    case ArchiveEnd::damagedSize:
    case ArchiveEnd::readFailed:  // refused before: no listing
      text = "a damaged size in the header at offset " + at;
      break;
  }
  return "The walk ended at " + text + "; " + withThousands(listing.trailingBytes) +
         (listing.trailingBytes == 1 ? " byte follows" : " bytes follow") + " the last entry.\n";
}

// Every entry torvex's own walk reaches, described, into listing; the walk's last info in
// last. False when an entry cannot be decoded for want of memory.
bool describeEntries(InputFile& archive, const PathParts& parts, ArchiveListing& listing, ArchiveEntryInfo& last) {
  bool memory = true;
  bool stopped = false;  // an entry before failed to convert: torvex stops the archive there
  // Returning memory tells the walk whether to go on. The flag holds the result of the latest
  // entry, so this relies on the walk ending at the first false; a later success would overwrite
  // it.
  last = walkArchive(archive, [&](int index, const ArchiveEntryInfo& walked) {
    ListedEntry entry;
    memory = describeEntry(archive, parts, index, walked, entry);
    // Tested before stopped is updated below, so the failing entry itself still counts as reached
    // and keeps its names. If entry 2 fails, entries 0 to 2 are reached and those from 3 on are
    // not.
    if (stopped) {
      entry.reached = false;
      entry.names.clear();
    }
    stopped = stopped || entry.conversionFails;
    // An entry that could not be decoded is left out, so the number of entries listed is the
    // number walkListing reports for the failing one.
    if (memory) listing.entries.push_back(std::move(entry));
    return memory;
  });
  return memory;
}

// The table's rows, the heading first.
std::vector<std::vector<std::string>> listingRows(const ArchiveListing& listing) {
  std::vector<std::vector<std::string>> rows;
  // The order here is tied to alignedRows, which right-aligns the first six columns, and to the
  // cells pushed below; a new column has to be placed in all three.
  rows.push_back({"#", "offset", "sector", "packed", "res", "decoded", "kind", "-X name", "names", "contents"});
  for (const ListedEntry& entry : listing.entries) {
    char reserved[8];
    // A reserved byte takes four characters and the ending null, which fits in the eight; snprintf
    // would cut a longer text instead of writing past the array.
    std::snprintf(reserved, sizeof reserved, "0x%02X", entry.reserved);
    rows.push_back({std::to_string(entry.index), withThousands(entry.offset),
                    withThousands(entry.offset / SECTOR_SIZE), withThousands(entry.packedSize), reserved,
                    withThousands(entry.decodedSize), entryKindName(entry.kind), entry.binName,
                    namesText(entry.names), contentsText(entry)});
  }
  return rows;
}

// The rows in columns, a line each: numbers right-aligned, words left-aligned, the last
// column not padded.
std::string alignedRows(const std::vector<std::vector<std::string>>& rows) {
  // Needs at least one row, which the heading provides even for an archive without entries, and as
  // many cells in the other rows as in the first.
  const std::size_t columns = rows.front().size();
  std::vector<std::size_t> widths(columns, 0);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < columns; ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < columns; ++c) {
      const std::string& cell = row[c];
      const std::string pad(widths[c] - cell.size(), ' ');
      // Columns 0 to 5, from "#" to "decoded", hold the numbers.
      const bool right = c <= 5;
      if (c != 0) line += "  ";
      if (c + 1 == columns) {
        line += cell;
      } else {
        line += right ? pad + cell : cell + pad;
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

// -N counts to 32767: an entry past the default range is extracted only when named, and one
// past 32767 never.
std::string rangeNote(const ArchiveListing& listing) {
  // Entries stand in walk order, so the last has the highest index and decides for all. With a
  // default range ending at 9999, a last index of 10000 brings the note, and the part about 32767
  // appears from a last index of 32768.
  if (listing.entries.empty() || listing.entries.back().inDefaultRange) return "";
  return "torvex extracts the entries past " + std::to_string(DEFAULT_LAST_INDEX) + " only when -N names them" +
         (listing.entries.back().index > MAX_RANGE_NUMBER ? ", and those past 32767 never" : "") + ".\n";
}

}  // namespace

namespace {

// Why an archive could not be listed (bad data never fails: it ends the walk).
enum class ListFault { notRegular, cannotOpen, noMemoryToRead, noMemoryToDecode, cannotReadWhole };

// What went wrong and the details its text needs; which fields count depends on fault, and the
// others keep their defaults.
struct ListFailure {
  ListFault fault = ListFault::cannotOpen;
  std::string path{};
  std::size_t entry = 0;  // noMemoryToDecode
  std::string told{};     // notRegular: the text; cannotOpen: the host's account, if any
};

// The one table of list's failure texts.
std::string listFailureText(const ListFailure& f) {
  switch (f.fault) {
    case ListFault::notRegular: return f.told;
    case ListFault::cannotOpen: return f.told.empty() ? "cannot open " + f.path : f.told;
    case ListFault::noMemoryToRead: return "not enough memory to read " + f.path;
    case ListFault::noMemoryToDecode: return "not enough memory to decode entry " + std::to_string(f.entry);
    // Leaves the switch for the text below, which also gives the function a result on every path.
    case ListFault::cannotReadWhole: break;
  }
  return "cannot read " + f.path + " whole";
}

// Returns nothing on success. The listing is emptied first, so entries from an earlier call cannot
// mix with the new ones, but a failure on the way can leave it partly filled.
std::optional<ListFailure> walkListing(Host& host, const std::string& path, ArchiveListing& listing) {
  listing = ArchiveListing{};
  listing.archive = path;
  std::string notRegular;
  if (notRegularFile(host, path, notRegular)) return ListFailure{.fault = ListFault::notRegular, .told = notRegular};
  InputFile archive;
  FileFacts facts;
  if (!archive.open(host, path) || !host.fileFacts(path, facts)) {
    // Want of memory is asked about first, because a failed open would otherwise be told as a file
    // that cannot be opened.
    if (archive.noMemory()) return ListFailure{.fault = ListFault::noMemoryToRead, .path = path};
    return ListFailure{.fault = ListFault::cannotOpen, .path = path, .told = hostFailure(host, "")};
  }
  listing.size = facts.size;
  ArchiveEntryInfo last;
  if (!describeEntries(archive, splitPath(path), listing, last)) {
    return ListFailure{.fault = ListFault::noMemoryToDecode, .entry = listing.entries.size()};
  }
  listing.end.offset = last.offset;
  listing.end.reason = archiveEndOf(last, listing.size);
  // A read failure is known only once the walk is over. It refuses the listing even though entries
  // were described, since those may be just the first part of the archive.
  if (listing.end.reason == ArchiveEnd::readFailed) return ListFailure{.fault = ListFault::cannotReadWhole, .path = path};
  // Held at 0 when the end lies past the file: a size of 5,000 and an end at 6,144 would otherwise
  // give -1,144.
  listing.trailingBytes = std::max<int64_t>(0, listing.size - listing.end.offset);
  return std::nullopt;
}

}  // namespace

// error is written on failure alone; after a success it still holds whatever the caller had in it.
bool listArchive(Host& host, const std::string& path, ArchiveListing& listing, std::string& error) {
  const std::optional<ListFailure> failure = walkListing(host, path, listing);
  if (failure) error = listFailureText(*failure);
  return !failure;
}

std::string listingText(const ArchiveListing& listing) {
  const std::string heading = listing.archive + ": " + withThousands(listing.size) + " bytes, " +
                              std::to_string(listing.entries.size()) +
                              (listing.entries.size() == 1 ? " entry\n" : " entries\n");
  return heading + alignedRows(listingRows(listing)) + rangeNote(listing) + endText(listing);
}

// The ordered JSON type keeps keys in the order they are added, so moving a statement here changes
// the document's layout. Names go through putName and putNameList instead of being assigned
// directly, unlike the other values.
std::string listingJson(const ArchiveListing& listing) {
  using Json = nlohmann::ordered_json;
  Json json = Json::object();
  putName(json, "archive", listing.archive);
  json["size"] = listing.size;
  Json entries = Json::array();
  for (const ListedEntry& e : listing.entries) {
    // The library makes an object, not an array, of a brace list whose items are all pairs
    // beginning with a string.
    Json entry = {{"index", e.index},
                  {"offset", e.offset},
                  {"sector", e.offset / SECTOR_SIZE},
                  {"packedSize", e.packedSize},
                  {"reserved", e.reserved},
                  {"decodedSize", e.decodedSize},
                  {"kind", entryKindName(e.kind)}};
    Json pictures = Json::array();
    for (const ListedPicture& picture : e.pictures) {
      Json shown = {{"width", picture.width}, {"height", picture.height}};
      if (e.kind == EntryKind::bmp) shown["bitsPerPixel"] = picture.bitsPerPixel;
      pictures.push_back(std::move(shown));
    }
    entry["pictures"] = std::move(pictures);
    putNameList(entry, "names", e.names);
    putName(entry, "binName", e.binName);
    entry["inDefaultRange"] = e.inDefaultRange;
    // This key and the next appear only when they differ from the usual case: a reader takes a
    // missing conversionFails as false and a missing reached as true.
    if (e.conversionFails) entry["conversionFails"] = true;
    if (!e.reached) entry["reached"] = false;
    entries.push_back(std::move(entry));
  }
  json["entries"] = std::move(entries);
  json["end"] = {{"reason", archiveEndName(listing.end.reason)},
                 {"offset", listing.end.offset},
                 {"trailingBytes", listing.trailingBytes}};
  return jsonDocument(json);
}

// CLI11 keeps references to the fields and fills them during the parse, so arguments must live at
// least that long. The returned subcommand belongs to app.
CLI::App* addListCommand(CLI::App& app, ListArguments& arguments) {
  CLI::App* command = app.add_subcommand(
      "list",
      "List an archive's entries as torvex walks, decodes, classifies and names them: offset, "
      "sector, sizes, reserved byte, contents, and the files torvex writes with and without -X. "
      "Reads only.");
  command->add_option("ARCHIVE", arguments.archive, "the archive")->required();
  command->add_flag("--json", arguments.json,
                    "one JSON document instead of a table (names that are not UTF-8: see the README)");
  return command;
}

CommandOutcome runListCommand(Host& host, const ListArguments& arguments) {
  if (isDiscInput(host, arguments.archive)) return runDiscListCommand(host, arguments.archive, arguments.json);
  ArchiveListing listing;
  std::string error;
  if (!listArchive(host, arguments.archive, listing, error)) return commandFailure(error);
  // The table leaves with names in the tool's own bytes, because printOutcome converts the whole
  // text on its way out; converting here as well would do it twice.
  if (!arguments.json) return {EXIT_SUCCESS_STATUS, listingText(listing), {}};
  // JSON is written as it is: its names go in as the system spells them (UTF-8 where the
  // host converts names at its edge).
  listing.archive = host.nameForText(listing.archive);
  // Both loops go by reference, so the converted names are the ones listingJson reads.
  for (ListedEntry& entry : listing.entries) {
    for (std::string& name : entry.names) name = host.nameForText(name);
    entry.binName = host.nameForText(entry.binName);
  }
  return {EXIT_SUCCESS_STATUS, listingJson(listing), {}};
}

}  // namespace torvex::pack
