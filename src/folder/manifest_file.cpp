/*
 * Loads a folder's manifest under a size limit, then compares what it names with what the folder
 * holds. readManifest comes first: it parses the text and respells the names for the host, and the
 * other two functions work on the Manifest it filled. Faults travel as a ManifestProblem and
 * become text only at the end, while failures of the host itself are written straight to error.
 */
#include "folder/manifest_file.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "common/text_format.h"
#include "folder/file_access.h"
#include "folder/manifest_check.h"
#include "folder/unpacked_folder.h"
#include "platform/host_guards.h"

namespace torvex::pack {

namespace {

// The whole file, of at most MAX_MANIFEST_SIZE bytes. False with the problem, or with an
// empty problem and the reason in error when the file cannot be read.
bool readText(Host& host, const std::string& path, std::string& text, ManifestProblem& problem, std::string& error) {
  if (notRegularFile(host, path, error)) return false;
  FileFacts facts;
  // Returns false so that both size checks, on the size told and on the bytes read, can report and
  // leave in one statement.
  const auto tooLarge = [&](int64_t size) {
    problem.fault = ManifestFault::tooLarge;
    problem.value = withThousands(size);
    problem.limit = withThousands(static_cast<int64_t>(MAX_MANIFEST_SIZE));
    return false;
  };
  // A file of exactly the limit passes. When the facts cannot be had, reading goes on, and the
  // loop below applies the same limit to the bytes that arrive.
  if (host.fileFacts(path, facts) && facts.size > static_cast<int64_t>(MAX_MANIFEST_SIZE)) return tooLarge(facts.size);
  const Descriptor file(host, host.openRead(path));
  if (!file.isOpen()) {
    error = "cannot open " + path + hostReason(host);
    return false;
  }
  // One byte more than the size told: a file that grew meanwhile is seen to.
  const std::size_t told = facts.size > 0 ? static_cast<std::size_t>(facts.size) : 0;
  // For a told size of 100 the buffer is 101: a read of 100 leaves one byte free, and the next
  // read returns 0 and ends the loop. It also keeps the buffer from being empty, which doubling
  // could not enlarge.
  text.resize(told + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      // The buffer is at most one byte over the limit, so got can pass the limit only when the
      // buffer is full, and checking here is enough. The size reported is then what was read, not
      // the file's whole length.
      if (got > MAX_MANIFEST_SIZE) return tooLarge(static_cast<int64_t>(got));
      text.resize(std::min(2 * got, MAX_MANIFEST_SIZE + 1));
    }
    // A read may return less than asked; the next one goes on at offset got.
    const int64_t n = host.readAt(file.get(), text.data() + got, text.size() - got, static_cast<int64_t>(got));
    if (n < 0) {
      error = "cannot read " + path + hostReason(host);
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return true;
}

// The file the manifest names is no link, nor any folder on its way.
bool checkNoLink(Host& host, const std::string& folder, std::string_view field, const std::string& name,
                 ManifestProblem& problem) {
  // Checked again in the tool's bytes, as the host takes them: the manifest's spelling was
  // checked as it was read.
  if (const ManifestFault fault = nameFault(name, false); fault != ManifestFault::none) {
    problem.fault = fault;
    problem.field = std::string(field);
    problem.value = name;
    return false;
  }
  // Tries each leading part, outermost first: "a/b/c.bin" gives "a", "a/b", then the whole name.
  // The first link met is thus the one reported. The folder itself is not looked at.
  for (std::size_t end = name.find('/');; end = name.find('/', end + 1)) {
    const std::string part = name.substr(0, end);
    if (host.isSymbolicLink(inFolder(folder, part))) {
      problem.fault = end == std::string::npos ? ManifestFault::symbolicLink : ManifestFault::symbolicLinkPart;
      problem.field = std::string(field);
      problem.value = name;
      problem.limit = part;
      return false;
    }
    // Must leave before the loop's step: npos + 1 wraps to 0 and the search would start over.
    if (end == std::string::npos) return true;
  }
}

// The place is set before each check, so a fault already carries it. A picture number left from an
// earlier entry does not show, as the text uses it only for a picture's place.
bool checkFilesOfEntry(Host& host, const std::string& folder, const ManifestEntry& entry, ManifestProblem& problem) {
  problem.place = ManifestPlace::entry;
  problem.entry = entry.index;
  if (!checkNoLink(host, folder, "data", entry.data, problem)) return false;
  for (const ManifestPicture& picture : entry.pictures) {
    if (picture.file.empty()) continue;
    problem.place = ManifestPlace::picture;
    problem.picture = picture.picture;
    if (!checkNoLink(host, folder, "file", picture.file, problem)) return false;
  }
  return true;
}

}  // namespace

bool readManifest(Host& host, const std::string& folder, Manifest& manifest, std::string& error) {
  const std::string path = inFolder(folder, MANIFEST_NAME);
  std::string text;
  ManifestProblem problem;
  try {
    if (!readText(host, path, text, problem, error)) {
      // False without a fault means error already holds the host's reason, so only the hint is
      // added; a manifest that is too large falls through to the text below.
      if (problem.fault == ManifestFault::none) {
        error += " (is " + trimmedFolder(folder) + " a folder unpack made?)";
        return false;
      }
    } else if (parseManifest(text, manifest, problem)) {
      // Only a manifest that parsed is respelled; later checks use these spellings.
      respellNames(manifest, [&host](std::string_view name) { return host.textFromSystem(name); });
    }
  } catch (const std::bad_alloc&) {
    problem.fault = ManifestFault::noMemory;
  }
  if (problem.fault == ManifestFault::none) return true;
  error = path + ": " + manifestProblemText(problem);
  return false;
}

bool checkManifestFiles(Host& host, const std::string& folder, const Manifest& manifest, std::string& error) {
  ManifestProblem problem;
  bool ok = true;
  for (const ManifestEntry& entry : manifest.entries) {
    // After the first failure the remaining entries are passed over, so problem keeps the fault
    // and place of that first one.
    ok = ok && checkFilesOfEntry(host, folder, entry, problem);
  }
  if (ok && !manifest.trailingFile.empty()) {
    problem.place = ManifestPlace::trailing;
    ok = checkNoLink(host, folder, "file", manifest.trailingFile, problem);
  }
  if (ok) return true;
  error = inFolder(folder, MANIFEST_NAME) + ": " + manifestProblemText(problem);
  return false;
}

std::vector<std::string> filesNotInManifest(Host& host, const std::string& folder, const Manifest& manifest) {
  std::vector<std::string> names;
  // A folder that cannot be listed gives the same empty result as one with nothing added.
  if (!host.listDirectory(trimmedFolder(folder) + "/", names)) return {};
  std::vector<std::string> known = {MANIFEST_NAME, GALLERY_NAME};
  for (const ManifestEntry& entry : manifest.entries) {
    known.push_back(entry.data);
    for (const ManifestPicture& picture : entry.pictures) {
      known.push_back(picture.file);
      // Palette files have no key in the manifest, so their names are worked out from the
      // picture's; otherwise they would count as added.
      for (std::string& palette : paletteFilesBeside(picture.file)) known.push_back(std::move(palette));
    }
  }
  known.push_back(manifest.trailingFile);
  // set_difference needs both lists sorted the same way. Known names that match nothing in the
  // listing, such as the empty name of a picture without a file, drop out, and repeated ones do no
  // harm.
  std::sort(known.begin(), known.end());
  std::sort(names.begin(), names.end());
  std::vector<std::string> added;
  std::set_difference(names.begin(), names.end(), known.begin(), known.end(), std::back_inserter(added));
  return added;
}

}  // namespace torvex::pack
