/*
 * Turns the manifest of a run and the byte counts held by its folder writer into a JSON document
 * or into plain lines. Both public functions share filesOf, so the document's "files" count and
 * the dry run's list follow the same rules on which files exist. Sizes are looked up under the
 * manifest's own names, while the names put into the JSON first pass through report.spelled. The
 * report holds the manifest and the writer by reference, so both must outlive it.
 */
#include "pack/unpack_report.h"

#include <nlohmann/json.hpp>

#include <vector>

#include "common/text_format.h"
#include "folder/entry_facts.h"
#include "folder/json_text.h"

namespace torvex::pack {

namespace {

using Json = nlohmann::ordered_json;

// A negative count becomes null, which keeps 0 free to mean a file of no bytes.
Json sizeOf(const FolderWriter& folder, const std::string& name) {
  const int64_t size = folder.sizeOf(name);
  return size < 0 ? Json(nullptr) : Json(size);
}

Json fileObject(const UnpackReport& report, const std::string& name) {
  const FolderWriter& folder = report.folder;
  Json file = Json::object();
  putName(file, "file", report.spelled(name));
  file["size"] = sizeOf(folder, name);
  return file;
}

Json pictureObject(const UnpackReport& report, const ManifestPicture& picture) {
  const FolderWriter& folder = report.folder;
  Json object = Json::object();
  object["picture"] = picture.picture;
  // A picture without a file still gets its object: "file" and "size" are null, "palettes" is an
  // empty array, and the dimensions are given as usual.
  if (picture.file.empty()) {
    object["file"] = nullptr;
  } else {
    putName(object, "file", report.spelled(picture.file));
  }
  object["size"] = picture.file.empty() ? Json(nullptr) : sizeOf(folder, picture.file);
  Json palettes = Json::array();
  if (!picture.file.empty()) {
    for (const std::string& palette : paletteFilesBeside(picture.file)) {
      // paletteFilesBeside gives candidate names; those without a count from the writer are
      // dropped. filesOf makes the same test, and the two must agree or "files" would not match
      // the names listed.
      if (folder.sizeOf(palette) >= 0) palettes.push_back(fileObject(report, palette));
    }
  }
  object["palettes"] = std::move(palettes);
  object["width"] = picture.width;
  object["height"] = picture.height;
  object["depth"] = picture.depth;
  if (!picture.note.empty()) object["note"] = picture.note;
  return object;
}

Json entryObject(const UnpackReport& report, const ManifestEntry& entry) {
  const bool archive = report.manifest.kind == InputKind::archive;
  Json object = Json::object();
  object["index"] = archive ? Json(entry.index) : Json(nullptr);
  object["kind"] = entryKindName(entry.kind);
  putName(object, "data", report.spelled(entry.data));
  object["dataSize"] = sizeOf(report.folder, entry.data);
  // Outside an archive the flag is false even if the set holds this entry's index, in line with
  // the null "index" above.
  object["runsPastEnd"] = report.runPastEnd.count(entry.index) != 0 && archive;
  Json pictures = Json::array();
  for (const ManifestPicture& picture : entry.pictures) pictures.push_back(pictureObject(report, picture));
  object["pictures"] = std::move(pictures);
  return object;
}

// Every file in the order the run writes them.
std::vector<std::string> filesOf(const UnpackReport& report) {
  const Manifest& manifest = report.manifest;
  std::vector<std::string> files;
  for (const ManifestEntry& entry : manifest.entries) {
    files.push_back(entry.data);
    for (const ManifestPicture& picture : entry.pictures) {
      // Skips the palettes too, as their names derive from the picture's file name.
      if (picture.file.empty()) continue;
      files.push_back(picture.file);
      for (std::string& palette : paletteFilesBeside(picture.file)) {
        if (report.folder.sizeOf(palette) >= 0) files.push_back(std::move(palette));
      }
    }
  }
  if (!manifest.trailingFile.empty()) files.push_back(manifest.trailingFile);
  files.push_back(GALLERY_NAME);
  files.push_back(MANIFEST_NAME);
  return files;
}

}  // namespace

std::string unpackDocument(const UnpackReport& report) {
  Json document = Json::object();
  putName(document, "input", report.spelled(report.manifest.inputName));
  document["kind"] = inputKindName(report.manifest.kind);
  putName(document, "folder", report.spelled(report.folderName));
  document["written"] = !report.folder.dryRun();
  Json entries = Json::array();
  for (const ManifestEntry& entry : report.manifest.entries) entries.push_back(entryObject(report, entry));
  document["entries"] = std::move(entries);
  document["trailing"] =
      report.manifest.trailingFile.empty() ? Json(nullptr) : fileObject(report, report.manifest.trailingFile);
  document["gallery"] = fileObject(report, GALLERY_NAME);
  document["manifest"] = fileObject(report, MANIFEST_NAME);
  // An entry with one picture and two palette files counts 4; the gallery and the manifest make it
  // 6, and a trailing file 7.
  document["files"] = filesOf(report).size();
  document["bytes"] = report.folder.bytes();
  return jsonDocument(document);
}

std::string dryRunLines(const UnpackReport& report) {
  std::string lines;
  for (const std::string& file : filesOf(report)) {
    lines += "would write " + report.folderName + "/" + file + " (" + withThousands(report.folder.sizeOf(file)) +
             " bytes)\n";
  }
  return lines;
}

}  // namespace torvex::pack
