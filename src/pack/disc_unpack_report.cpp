/*
 * Turns a finished run into its report, either one JSON document or the lines of a dry run. Both
 * walk the manifest's files in order and put each nested unpack's own report where its file
 * stands. The sizes of the page and the manifest come from the folder writer, so both must have
 * been through it first. For JSON, one running total is passed down the calls and read only after
 * the last file. The unpacking code also uses writtenSize, to check what it hashed.
 */
#include "pack/disc_unpack_report.h"

#include <nlohmann/json.hpp>

#include "common/text_format.h"
#include "disc/raw_sector.h"
#include "folder/json_text.h"
#include "folder/manifest.h"

namespace torvex::pack {

namespace {

using Json = nlohmann::ordered_json;

// Passed by reference through the object builders, which add to it as they go.
struct Totals {
  int64_t files = 0;
  int64_t bytes = 0;
};

// The folder is asked by the plain name, while the document shows the spelled one.
Json fileObject(const DiscUnpackReport& report, const std::string& name) {
  Json file = Json::object();
  putName(file, "file", report.spelled(name));
  file["size"] = report.folder.sizeOf(name);
  return file;
}

// The nested unpack's document, its files and bytes counted in.
Json nestedObject(const DiscUnpackReport& report, const DiscManifestFile& file, Totals& totals) {
  const auto at = report.nested.find(file.file);
  // Null for a file that was not unpacked. The lookup uses the unspelled folder path, the key
  // under which the run stored the report.
  if (file.unpacked.empty() || at == report.nested.end()) return nullptr;
  // Throws when the text is not JSON; the command's entry point catches that.
  Json document = Json::parse(at->second);
  // A missing count adds 0, while one of the wrong type throws.
  totals.files += document.value("files", int64_t{0});
  totals.bytes += document.value("bytes", int64_t{0});
  // The nested run wrote into the work folder; its folder is named where it now lies.
  Json object = Json::object();
  putName(object, "folder", report.spelled(inFolder(report.folderName, file.unpacked)));
  // Erased first so that the work folder's path cannot remain. The ordered JSON type keeps
  // insertion order, so the key put back comes last in the document.
  document.erase("folder");
  putName(document, "folder", report.spelled(inFolder(report.folderName, file.unpacked)));
  object["unpack"] = std::move(document);
  return object;
}

Json volumeFileObject(const DiscUnpackReport& report, const DiscManifestFile& file, Totals& totals) {
  const int64_t size = writtenSize(file);
  Json object = Json::object();
  putName(object, "path", file.path);
  // Below zero means not written, so the name and size are null and nothing is added to the
  // totals. An empty file has size 0 and does count.
  if (size < 0) {
    object["file"] = nullptr;
  } else {
    putName(object, "file", report.spelled(file.file));
    totals.files += 1;
    totals.bytes += size;
  }
  object["size"] = size < 0 ? Json(nullptr) : Json(size);
  object["firstSector"] = file.firstSector;
  object["sectors"] = file.sectors;
  object["form"] = file.form;
  object["kind"] = file.kind;
  if (!file.note.empty()) object["note"] = file.note;
  // This may raise the totals again: the extracted file and the files of its nested folder are
  // counted separately.
  object["unpacked"] = nestedObject(report, file, totals);
  return object;
}

// Fills document in place, which is what the caller relies on; it does not use the returned value.
Json imagePart(const DiscUnpackReport& report, Json& document) {
  const DiscManifest& manifest = report.manifest;
  document["sheet"] = manifest.sheet.empty() ? Json(nullptr) : Json(report.spelled(manifest.sheet));
  Json images = Json::array();
  for (const DiscImageFile& image : manifest.images) {
    Json object = Json::object();
    putName(object, "file", report.spelled(image.name));
    object["size"] = image.size;
    images.push_back(std::move(object));
  }
  document["images"] = std::move(images);
  Json tracks = Json::array();
  for (const DiscManifestTrack& track : manifest.tracks) {
    tracks.push_back({{"number", track.number}, {"mode", track.mode}, {"file", report.spelled(track.file)},
                      {"firstSector", track.firstSector}, {"sectors", track.sectors}});
  }
  document["tracks"] = std::move(tracks);
  document["dataTrack"] = manifest.dataTrack;
  return document;
}

}  // namespace

int64_t writtenSize(const DiscManifestFile& file) {
  if (file.directory || file.file.empty()) return -1;
  // Form 2 files are written as whole 2336-byte parts, so 3 sectors give 7008 bytes even where the
  // record's size is 5000. Other files keep their recorded size.
  return file.form == "Form 2" ? file.sectors * MODE2_DATA_SIZE : file.size;
}

std::string discUnpackDocument(const DiscUnpackReport& report) {
  Json document = Json::object();
  putName(document, "input", report.spelled(report.input));
  document["kind"] = "disc";
  putName(document, "folder", report.spelled(report.folderName));
  document["written"] = !report.folder.dryRun();
  imagePart(report, document);
  // Starts at 2 for the page and the manifest. With one volume file whose nested document says 3
  // files, filesWritten ends at 2 + 1 + 3 = 6.
  Totals totals{.files = 2,
                .bytes = report.folder.sizeOf(GALLERY_NAME) + report.folder.sizeOf(DISC_MANIFEST_NAME)};
  std::vector<std::string> directories;
  Json files = Json::array();
  for (const DiscManifestFile& file : report.manifest.files) {
    if (file.directory) {
      directories.push_back(report.spelled(file.file));
    } else {
      files.push_back(volumeFileObject(report, file, totals));
    }
  }
  putNameList(document, "directories", directories);
  document["files"] = std::move(files);
  document["gallery"] = fileObject(report, GALLERY_NAME);
  document["manifest"] = fileObject(report, DISC_MANIFEST_NAME);
  // The totals go in after the loop, since each file and nested document adds to them there.
  document["filesWritten"] = totals.files;
  document["bytes"] = totals.bytes;
  return jsonDocument(document);
}

std::string discDryRunLines(const DiscUnpackReport& report) {
  std::string lines;
  const auto line = [&](const std::string& name, int64_t size) {
    lines += "would write " + inFolder(report.folderName, name) + " (" + withThousands(size) + " bytes)\n";
  };
  for (const DiscManifestFile& file : report.manifest.files) {
    const int64_t size = writtenSize(file);
    // An empty file still gets its line; directories and unwritten files get none.
    if (size >= 0) line(file.file, size);
    const auto nested = report.nested.find(file.file);
    // Added as it stands, since the nested lines already end in a newline and name their own
    // paths.
    if (!file.unpacked.empty() && nested != report.nested.end()) lines += nested->second;
  }
  // The page and the manifest come last, in the order the run writes them.
  line(GALLERY_NAME, report.folder.sizeOf(GALLERY_NAME));
  line(DISC_MANIFEST_NAME, report.folder.sizeOf(DISC_MANIFEST_NAME));
  return lines;
}

}  // namespace torvex::pack
