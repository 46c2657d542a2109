#include "pack/disc_list.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "common/text_format.h"
#include "folder/json_text.h"

namespace torvex::pack {

namespace {

std::string kindText(const ListedDiscFile& file) {
  if (file.kind == "archive") {
    return "archive of " + withThousands(file.entries) + (file.entries == 1 ? " entry" : " entries");
  }
  if (file.kind == "bmp") return "BMP sequence";
  if (file.kind == "raw") return "raw image file";
  if (file.kind == "stream") return "Form 2 stream (not read)";
  return "other";
}

// The rows in columns: the first `right` columns right-aligned, the last not padded.
std::string columns(const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& right) {
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      const std::string pad(widths[c] - row[c].size(), ' ');
      if (c != 0) line += "  ";
      line += c + 1 == row.size() ? (right[c] ? pad + row[c] : row[c]) : (right[c] ? pad + row[c] : row[c] + pad);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

}  // namespace

void describeDiscFile(DiscImage& image, const VolumeFile& file, ListedDiscFile& listed) {
  listed.path = file.path;
  listed.firstSector = file.firstSector();
  listed.size = file.record.size;
  listed.form = sectorFormOf(image, file);
  if (file.isForm2()) {
    listed.kind = "stream";
    return;
  }
  std::array<uint8_t, USER_DATA_SIZE> sector{};
  if (listed.size == 0 || !image.reader->readSector(listed.firstSector, sector)) {
    listed.kind = "other";
    return;
  }
  const auto probe = static_cast<std::size_t>(std::min<int64_t>(listed.size, 12));
  listed.kind = fileKindOf(std::span<const uint8_t>(sector.data(), probe));
  if (listed.kind == "archive") listed.entries = archiveEntryCount(*image.reader, listed.firstSector, listed.size);
}

bool listDisc(Host& host, const std::string& path, DiscListing& listing, std::string& error) {
  DiscImage image;
  if (!openDiscImage(host, path, image, error)) return false;
  listing = DiscListing{.image = path, .tracks = image.tracks, .dataTrack = image.dataTrack, .files = {}};
  for (const VolumeFile& file : image.volume.files) {
    if (file.record.isDirectory()) continue;
    ListedDiscFile listed;
    describeDiscFile(image, file, listed);
    listing.files.push_back(std::move(listed));
  }
  return true;
}

std::string discListingText(const DiscListing& listing) {
  const std::size_t tracks = listing.tracks.size();
  const std::size_t files = listing.files.size();
  std::string text = listing.image + ": " + std::to_string(tracks) + (tracks == 1 ? " track, " : " tracks, ") +
                     withThousands(static_cast<int64_t>(files)) + (files == 1 ? " file" : " files") +
                     " in track " + std::to_string(listing.tracks[static_cast<std::size_t>(listing.dataTrack)].number) +
                     "\n";
  std::vector<std::vector<std::string>> trackRows{{"track", "mode", "first", "sectors", "file"}};
  for (const DiscTrack& track : listing.tracks) {
    trackRows.push_back({std::to_string(track.number), trackModeName(track.mode), withThousands(track.firstSector),
                         withThousands(track.sectors), track.file});
  }
  text += columns(trackRows, {true, false, true, true, false});
  std::vector<std::vector<std::string>> fileRows{{"sector", "size", "form", "torvex reads", "path"}};
  for (const ListedDiscFile& file : listing.files) {
    fileRows.push_back({withThousands(file.firstSector), withThousands(file.size), file.form, kindText(file), file.path});
  }
  return text + columns(fileRows, {true, true, false, false, false});
}

std::string discListingJson(const DiscListing& listing) {
  using Json = nlohmann::ordered_json;
  Json json = Json::object();
  putName(json, "image", listing.image);
  Json tracks = Json::array();
  for (const DiscTrack& track : listing.tracks) {
    Json shown = {{"number", track.number}, {"mode", trackModeName(track.mode)}};
    putName(shown, "file", track.file);
    shown["firstSector"] = track.firstSector;
    shown["sectors"] = track.sectors;
    tracks.push_back(std::move(shown));
  }
  json["tracks"] = std::move(tracks);
  json["dataTrack"] = listing.tracks[static_cast<std::size_t>(listing.dataTrack)].number;
  Json files = Json::array();
  for (const ListedDiscFile& file : listing.files) {
    Json shown = Json::object();
    putName(shown, "path", file.path);
    shown["firstSector"] = file.firstSector;
    shown["size"] = file.size;
    shown["form"] = file.form;
    shown["kind"] = file.kind;
    if (file.kind == "archive") shown["entries"] = file.entries;
    files.push_back(std::move(shown));
  }
  json["files"] = std::move(files);
  return jsonDocument(json);
}

CommandOutcome runDiscListCommand(Host& host, const std::string& path, bool json) {
  DiscListing listing;
  std::string error;
  if (!listDisc(host, path, listing, error)) return commandFailure(error);
  if (!json) return {EXIT_SUCCESS_STATUS, discListingText(listing), {}};
  listing.image = host.nameForText(listing.image);
  for (DiscTrack& track : listing.tracks) track.file = host.nameForText(track.file);
  return {EXIT_SUCCESS_STATUS, discListingJson(listing), {}};
}

}  // namespace torvex::pack
