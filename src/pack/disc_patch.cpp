#include "pack/disc_patch.h"

#include "folder/file_access.h"
#include "platform/file.h"

namespace torvex::pack {

std::string discPatchRefusal(Host& host, DiscPatch& patch, const std::string& outputImage,
                             const std::string& originalImage, const std::string& folder) {
  if (patch.path.empty()) return "";
  return patchNameRefusal(host, patch.path, outputImage, originalImage, folder, patch.format);
}

std::string makeDiscPatch(Host& host, DiscPatch& patch, const std::string& originalImage, int64_t originalSize,
                          const std::string& madePath, const std::string& description) {
  if (patch.path.empty()) return "";
  InputFile made;
  FileFacts facts;
  if (!host.fileFacts(madePath, facts) || !made.open(host, madePath)) {
    return hostFailure(host, "cannot read back " + madePath);
  }
  if (std::string why = patchRefusal(patch.format, patch.path, originalSize, facts.size); !why.empty()) return why;
  std::string error;
  if (!patch.file.make(host, patch.path, patch.format, description, patch.layout, originalImage, originalSize,
                       sourceOverFile(made, facts.size), error, true)) {
    return error;
  }
  patch.made = true;
  return "";
}

std::string placeDiscPatch(Host& host, DiscPatch& patch) {
  std::string error;
  if (patch.made && !patch.file.place(host, patch.backup, error)) return error;
  return "";
}

std::string discPatchLine(const DiscPatch& patch) {
  return patch.made ? patchReportLine(patch.path, patch.file.facts()) : "";
}

}  // namespace torvex::pack
