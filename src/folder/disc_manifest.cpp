/*
 * Turns the record of a disc into JSON and back, and into an HTML page of its tracks and files.
 * discManifestJson and parseDiscManifest share their key names and must change together: a key the
 * writer may leave out has to be read with value() and a default, because at() throws when the key
 * is missing. discGalleryHtml works from the same structure and needs no JSON.
 */
#include "folder/disc_manifest.h"

#include <nlohmann/json.hpp>

#include "common/text_format.h"
#include "folder/gallery.h"
#include "folder/json_text.h"

namespace torvex::pack {

namespace {

// A link's target: every byte outside the plain ones percent-coded.
std::string linkTo(const std::string& path) {
  // Works byte by byte, so a space becomes %20 and a two-byte UTF-8 character becomes two codes.
  // The slash stays plain to keep the path's folders apart.
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    // Without the unsigned type a byte above 127 could be negative, and byte >> 4 would index
    // before HEX.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                       c == '/' || c == '.' || c == '-' || c == '_';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 15];
    }
  }
  return out;
}

nlohmann::ordered_json fileJson(const DiscManifestFile& file) {
  // The ordered type keeps the keys in the order they are added, which fixes the layout of the
  // written text.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  putName(json, "path", file.path);
  json["directory"] = file.directory;
  json["firstSector"] = file.firstSector;
  json["sectors"] = file.sectors;
  json["size"] = file.size;
  // The hash goes with the file name: an entry without one has neither key, and the parser reads
  // both as empty.
  if (!file.file.empty()) {
    putName(json, "file", file.file);
    json["hash"] = file.hash;
  }
  if (!file.directory) {
    json["form"] = file.form;
    json["kind"] = file.kind;
  }
  // A braced list of pairs that each start with a string becomes a JSON object, not an array.
  if (file.xa) json["xa"] = {{"attributes", file.xaAttributes}, {"fileNumber", file.xaFileNumber}};
  if (!file.unpacked.empty()) putName(json, "unpacked", file.unpacked);
  if (!file.note.empty()) json["note"] = file.note;
  return json;
}

}  // namespace

std::string discManifestJson(const DiscManifest& manifest) {
  using Json = nlohmann::ordered_json;
  Json json = Json::object();
  if (!manifest.sheet.empty()) {
    putName(json, "sheet", manifest.sheet);
    json["sheetHash"] = manifest.sheetHash;
  }
  Json images = Json::array();
  for (const DiscImageFile& image : manifest.images) {
    Json shown = Json::object();
    putName(shown, "name", image.name);
    shown["size"] = image.size;
    shown["hash"] = image.hash;
    images.push_back(std::move(shown));
  }
  json["images"] = std::move(images);
  // Made an array from the start, so that a list without elements is written as [] and not as
  // null.
  Json tracks = Json::array();
  for (const DiscManifestTrack& track : manifest.tracks) {
    Json shown = {{"number", track.number}, {"mode", track.mode}};
    putName(shown, "file", track.file);
    shown["firstSector"] = track.firstSector;
    shown["sectors"] = track.sectors;
    tracks.push_back(std::move(shown));
  }
  json["tracks"] = std::move(tracks);
  json["dataTrack"] = manifest.dataTrack;
  Json files = Json::array();
  for (const DiscManifestFile& file : manifest.files) files.push_back(fileJson(file));
  json["files"] = std::move(files);
  return jsonDocument(json);
}

// Appends to the lists of the manifest it is given, so the caller passes an empty one. After a
// false return it may be partly filled and should not be used.
bool parseDiscManifest(const std::string& text, DiscManifest& manifest, std::string& error) {
  try {
    const nlohmann::json json = nlohmann::json::parse(text);
    manifest.sheet = json.value("sheet", std::string{});
    manifest.sheetHash = json.value("sheetHash", std::string{});
    for (const nlohmann::json& image : json.at("images")) {
      manifest.images.push_back({.name = image.at("name"), .size = image.at("size"), .hash = image.at("hash")});
    }
    for (const nlohmann::json& track : json.at("tracks")) {
      manifest.tracks.push_back({.number = track.at("number"), .mode = track.at("mode"), .file = track.at("file"),
                                 .firstSector = track.at("firstSector"), .sectors = track.at("sectors")});
    }
    manifest.dataTrack = json.at("dataTrack");
    for (const nlohmann::json& file : json.at("files")) {
      manifest.files.push_back({.path = file.at("path"), .file = file.value("file", std::string{}),
                                .directory = file.at("directory"), .firstSector = file.at("firstSector"),
                                .sectors = file.at("sectors"), .size = file.at("size"),
                                .hash = file.value("hash", std::string{}), .form = file.value("form", std::string{}),
                                .kind = file.value("kind", std::string{}),
                                .unpacked = file.value("unpacked", std::string{})});
    }
  } catch (const nlohmann::json::exception& fault) {
    error = std::string(DISC_MANIFEST_NAME) + " cannot be read: " + fault.what();
    return false;
  }
  // An empty images array parses without an exception, yet discGalleryHtml takes its title from
  // the first image when there is no sheet.
  if (manifest.images.empty()) {
    error = std::string(DISC_MANIFEST_NAME) + " records no image file";
    return false;
  }
  return true;
}

std::string discGalleryHtml(const DiscManifest& manifest) {
  // front() requires at least one image whenever sheet is empty, also for a manifest that was not
  // parsed.
  const std::string title = manifest.sheet.empty() ? manifest.images.front().name : manifest.sheet;
  std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + htmlEscape(title) +
                     "</title></head>\n<body>\n<h1>" + htmlEscape(title) + "</h1>\n<table>\n"
                     "<tr><th>track</th><th>mode</th><th>first</th><th>sectors</th><th>file</th></tr>\n";
  for (const DiscManifestTrack& track : manifest.tracks) {
    page += "<tr><td>" + std::to_string(track.number) + "</td><td>" + track.mode + "</td><td>" +
            withThousands(track.firstSector) + "</td><td>" + withThousands(track.sectors) + "</td><td>" +
            htmlEscape(track.file) + "</td></tr>\n";
  }
  page += "</table>\n<table>\n<tr><th>path</th><th>sector</th><th>size</th><th>form</th><th>torvex reads</th></tr>\n";
  for (const DiscManifestFile& file : manifest.files) {
    if (file.directory) continue;
    // Only an entry with a file name gets a link. The target is percent-coded for the URL, while
    // the visible path is escaped for HTML.
    const std::string name = file.file.empty() ? htmlEscape(file.path)
                                               : "<a href=\"" + linkTo(file.file) + "\">" + htmlEscape(file.path) + "</a>";
    // An unpacked entry links its kind to the index.html in that folder, so the folder's own page
    // is one click away.
    const std::string kind = file.unpacked.empty()
                                 ? htmlEscape(file.kind)
                                 : "<a href=\"" + linkTo(file.unpacked + "/index.html") + "\">" + htmlEscape(file.kind) + "</a>";
    page += "<tr><td>" + name + "</td><td>" + withThousands(file.firstSector) + "</td><td>" +
            withThousands(file.size) + "</td><td>" + file.form + "</td><td>" + kind + "</td></tr>\n";
  }
  return page + "</table>\n</body></html>\n";
}

}  // namespace torvex::pack
