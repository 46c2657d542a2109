#include "pack/repack_layout.h"

#include "folder/file_access.h"
#include "folder/layout_check.h"
#include "folder/unpacked_folder.h"

namespace torvex::pack {

namespace {

// The data files' paths, and the sizes of those unchanged since unpack (-1 for the others).
void unchangedDataSizes(Host& host, const Manifest& manifest, const std::string& folder,
                        const std::vector<bool>& dataChanged, std::vector<std::string>& paths,
                        std::vector<int64_t>& sizes) {
  for (std::size_t k = 0; k < manifest.entries.size(); ++k) {
    paths.push_back(inFolder(folder, manifest.entries[k].data));
    FileFacts facts;
    const bool unchanged = k < dataChanged.size() && !dataChanged[k];
    sizes.push_back(unchanged && host.fileFacts(paths.back(), facts) ? facts.size : -1);
  }
}

}  // namespace

bool layoutAccepted(Host& host, const Manifest& manifest, const std::string& folder,
                    const std::string& originalPath, bool originalOk, const std::vector<bool>& dataChanged,
                    LayoutRefusal& refusal) {
  LayoutProblem problem;
  if (originalOk) {
    ArchiveHeaders headers;
    std::string error;
    if (!readArchiveHeaders(host, originalPath, headers, error)) {
      refusal = {.entry = -1, .line = error + "; nothing was written"};
      return false;
    }
    problem = compareWithOriginal(manifest, headers);
  } else {
    problem = checkOwnLayout(manifest);
  }
  if (!problem) {
    std::vector<std::string> paths;
    std::vector<int64_t> sizes;
    unchangedDataSizes(host, manifest, folder, dataChanged, paths, sizes);
    problem = checkDecodedSizes(manifest, sizes, paths);
  }
  if (!problem) return true;
  refusal = {.entry = problem.entry,
             .line = inFolder(folder, MANIFEST_NAME) + ": " + layoutProblemText(problem, originalPath)};
  return false;
}

}  // namespace torvex::pack
