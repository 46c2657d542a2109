/*
 * Checks the manifest's layout against the headers of the original, or against itself when the
 * original is not at hand, and turns the first refusal into a line ready for standard error.
 */
#include "pack/repack_layout.h"

#include "folder/layout_check.h"
#include "folder/unpacked_folder.h"

namespace torvex::pack {

bool layoutAccepted(Host& host, const Manifest& manifest, const std::string& folder,
                    const std::string& originalPath, bool originalOk, LayoutRefusal& refusal) {
  LayoutProblem problem;
  if (originalOk) {
    ArchiveHeaders headers;
    std::string error;
    if (!readArchiveHeaders(host, originalPath, headers, error)) {
      // Failing to read the headers concerns no single entry, hence -1.
      refusal = {.entry = -1, .line = error + "; nothing was written"};
      return false;
    }
    problem = compareWithOriginal(manifest, headers);
  } else {
    problem = checkOwnLayout(manifest);
  }
  if (!problem) return true;
  refusal = {.entry = problem.entry,
             .line = inFolder(folder, MANIFEST_NAME) + ": " + layoutProblemText(problem, originalPath)};
  return false;
}

}  // namespace torvex::pack
