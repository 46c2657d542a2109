/*
 * Builds the manifest's JSON text from its records, and rewrites the file names held in them.
 * manifestJson fills an ordered object from the top down, so the keys stand in the text in the
 * order the code puts them in; helpers make the nested entries and, within them, their pictures.
 * The names of the input kinds go both ways through one table, which keeps writing and reading to
 * the same words.
 */
#include "folder/manifest.h"

#include <nlohmann/json.hpp>

#include "folder/json_text.h"

namespace torvex::pack {

namespace {

using Json = nlohmann::ordered_json;

constexpr NamedValue<InputKind> KIND_NAMES[] = {
    {InputKind::archive, "archive"}, {InputKind::bmpSequence, "bmpSequence"}, {InputKind::rawImage, "rawImage"}};

// A file of the folder, or null where none was written.
void putFile(Json& object, const std::string& file) {
  if (file.empty()) {
    object["file"] = nullptr;
  } else {
    putName(object, "file", file);
  }
}

// The sides are unsigned, so a height of 2147483648 goes out as a positive number, which is just
// what the check's height limit still takes.
Json pictureJson(const ManifestPicture& p) {
  Json json = {{"picture", p.picture}};
  putFile(json, p.file);
  json["hash"] = p.hash;
  json["width"] = p.width;
  json["height"] = p.height;
  json["depth"] = p.depth;
  // Without a note the key is left out altogether; checkPicture accepts its absence, but would
  // refuse a null.
  if (!p.note.empty()) json["note"] = textOfName(p.note);
  return json;
}

Json entryJson(const ManifestEntry& e) {
  Json json = {{"index", e.index},       {"offset", e.offset},           {"packedSize", e.packedSize},
               {"reserved", e.reserved}, {"decodedSize", e.decodedSize}, {"kind", entryKindName(e.kind)}};
  putName(json, "data", e.data);
  json["dataHash"] = e.dataHash;
  Json pictures = Json::array();
  for (const ManifestPicture& picture : e.pictures) pictures.push_back(pictureJson(picture));
  json["pictures"] = std::move(pictures);
  return json;
}

}  // namespace

const char* inputKindName(InputKind kind) { return nameIn(KIND_NAMES, kind); }

std::optional<InputKind> inputKindOfName(std::string_view name) { return valueIn(KIND_NAMES, name); }

std::string manifestJson(const Manifest& m) {
  Json json = {{"format", MANIFEST_FORMAT}, {"version", m.version}};
  Json input = Json::object();
  putName(input, "name", m.inputName);
  input["size"] = m.inputSize;
  input["hash"] = m.inputHash;
  json["input"] = std::move(input);
  json["kind"] = inputKindName(m.kind);
  json["pictureFormat"] = m.bmpPictures ? "bmp" : "png";
  json["hash"] = MANIFEST_HASH;
  Json entries = Json::array();
  for (const ManifestEntry& entry : m.entries) entries.push_back(entryJson(entry));
  json["entries"] = std::move(entries);
  json["end"] = {{"reason", archiveEndName(m.endReason)}, {"offset", m.endOffset}};
  Json trailing = {{"size", m.trailingSize}};
  putFile(trailing, m.trailingFile);
  trailing["hash"] = m.trailingHash;
  json["trailing"] = std::move(trailing);
  return jsonDocument(json);
}

// Works in place. Empty picture and trailing names are passed over, as empty stands for no file
// and must still be written as null; respell does get the input's and the data names whatever they
// hold.
void respellNames(Manifest& manifest, const std::function<std::string(std::string_view)>& respell) {
  manifest.inputName = respell(manifest.inputName);
  for (ManifestEntry& entry : manifest.entries) {
    entry.data = respell(entry.data);
    for (ManifestPicture& picture : entry.pictures) {
      if (!picture.file.empty()) picture.file = respell(picture.file);
    }
  }
  if (!manifest.trailingFile.empty()) manifest.trailingFile = respell(manifest.trailingFile);
}

}  // namespace torvex::pack
