#include "pack/repack_pictures.h"

#include <algorithm>
#include <cstring>

#include "common/text_format.h"
#include "folder/file_access.h"
#include "folder/unpacked_folder.h"
#include "picture/edited_picture.h"
#include "picture/replace_picture.h"

namespace torvex::pack {

namespace {

// The picture of the manifest that name gives: by the folder's name of the file, by its
// path, or by another spelling of that path (a link, "./", an absolute path).
const ManifestPicture* namedPicture(Host& host, const std::string& folder, const Manifest& manifest,
                                    const std::string& name) {
  for (const bool byIdentity : {false, true}) {
    for (const ManifestEntry& entry : manifest.entries) {
      for (const ManifestPicture& picture : entry.pictures) {
        if (picture.file.empty()) continue;
        const std::string path = inFolder(folder, picture.file);
        const bool same = byIdentity ? sameFile(host, name, path) : name == picture.file || name == path;
        if (same) return &picture;
      }
    }
  }
  return nullptr;
}

bool takesNewPalette(const NewPalettes& palettes, const ManifestPicture& picture) {
  // --new-palette leaves a picture of more than 8 bits its colours, which it has no palette for.
  if (palettes.every && picture.depth <= 8) return true;
  return std::find(palettes.named.begin(), palettes.named.end(), &picture) != palettes.named.end();
}

std::string sizeText(uint32_t width, uint32_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// The edited file is of the size unpack wrote the picture at: a picture of another size
// (twice the height among them, which `picture` takes as written under -A) is refused
// rather than cut to fit.
bool ofUnpackedSize(ByteView edited, const ManifestPicture& picture, const std::string& path, std::string& error) {
  EditedHeader header;
  std::string reason;
  if (!readEditedHeader(edited, header, reason)) return true;  // the replacement tells why
  if (picture.width == 0 || (header.width == picture.width && header.height == picture.height)) return true;
  const std::string unpacked = sizeText(picture.width, picture.height);
  error = path + ": the picture is " + sizeText(header.width, header.height) + " pixels, but was unpacked at " +
          unpacked + "; save it at " + unpacked;
  return false;
}

// One edited picture written into data; false with why in error.
bool writeEditedPicture(Host& host, const std::string& folder, const ManifestPicture& picture,
                        const NewPalettes& palettes, Bytes& data, std::vector<PictureChange>& changes,
                        std::string& error) {
  const std::string path = inFolder(folder, picture.file);
  Bytes edited;
  if (!readWholeFile(host, path, edited, error)) return false;
  const ByteView editedView{edited.data(), edited.size()};
  if (!ofUnpackedSize(editedView, picture, path, error)) return false;
  const PictureOptions options{
      .picture = picture.picture, .newPalette = takesNewPalette(palettes, picture), .exactSize = true};
  Bytes result;
  ReplaceSummary summary;
  const ReplaceFault fault = replacePicture({data.data(), data.size()}, editedView, options, result, &summary);
  if (fault.error != ReplaceError::none) {
    const std::string hint = "--new-palette-for " + picture.file + " takes the edited colours as its palette";
    error = path + ": " + replaceFaultText(fault, hint);
    return false;
  }
  const bool same = result.size() == data.size() && std::memcmp(result.data(), data.data(), data.size()) == 0;
  if (same) return true;
  data = std::move(result);
  changes.push_back({.picture = picture.picture,
                     .file = picture.file,
                     .pixelsChanged = summary.pixelsChanged,
                     .newPalette = options.newPalette,
                     .paletteEntriesChanged = summary.paletteEntriesChanged});
  return true;
}

}  // namespace

bool findNamedPictures(Host& host, const std::string& folder, const Manifest& manifest,
                       const std::vector<std::string>& names, std::vector<const ManifestPicture*>& found,
                       std::string& unknown) {
  for (const std::string& name : names) {
    const ManifestPicture* picture = namedPicture(host, folder, manifest, name);
    if (picture == nullptr) {
      unknown = name;
      return false;
    }
    found.push_back(picture);
  }
  return true;
}

std::string firstPictureFile(const Manifest& manifest) {
  for (const ManifestEntry& entry : manifest.entries) {
    for (const ManifestPicture& picture : entry.pictures) {
      if (!picture.file.empty()) return picture.file;
    }
  }
  return "";
}

bool writeEditedPictures(Host& host, const std::string& folder, const std::vector<const ManifestPicture*>& pictures,
                         const NewPalettes& palettes, Bytes& data, std::vector<PictureChange>& changes,
                         std::string& error) {
  for (const ManifestPicture* picture : pictures) {
    if (!writeEditedPicture(host, folder, *picture, palettes, data, changes, error)) return false;
  }
  return true;
}

std::string pictureChangeText(const PictureChange& change) {
  const auto count = [](uint64_t n, const char* one, const char* many) {
    return withThousands(static_cast<int64_t>(n)) + " " + (n == 1 ? one : many);
  };
  std::string text = "picture " + std::to_string(change.picture) + ", " +
                     count(change.pixelsChanged, "pixel", "pixels") + " changed";
  if (change.newPalette) text += ", " + count(change.paletteEntriesChanged, "palette entry", "palette entries") + " changed";
  return text;
}

}  // namespace torvex::pack
