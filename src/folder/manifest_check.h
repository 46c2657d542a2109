// The manifest's text read and checked, in one place: one check for each of its objects
// (the document, input, every entry and picture, end, trailing), each taking the fields the
// reader kept into the manifest's records. A manifest that passes is one repack can follow
// without reading or writing outside its folder: every number in its range, the entries in
// order on their sectors, every name one that leads from the folder down.
#pragma once

#include <cstddef>
#include <string_view>

#include "folder/manifest.h"
#include "folder/manifest_fault.h"

namespace torvex::pack {

// No manifest is read that is larger than this.
inline constexpr std::size_t MAX_MANIFEST_SIZE = std::size_t{64} << 20;
// No part of a name the manifest gives is longer than this, as no file system takes one.
inline constexpr std::size_t MAX_NAME_PART = 255;

// The fault of a name the manifest gives a file of the folder (none when it is good): not
// empty; its parts separated by '/', none of them empty, "." or "..", none beginning with
// a drive letter or longer than MAX_NAME_PART; no '\' that separates (the second byte of a
// double-byte character is none), no control character. With plainFile, no part but one.
ManifestFault nameFault(std::string_view name, bool plainFile);

// The text as a manifest of the version this build reads, checked whole. False with the
// problem (manifest is then incomplete); the first fault in the order of the text's objects
// (syntax first, then the document, input, the entries one by one, end, trailing) is told.
bool parseManifest(std::string_view text, Manifest& manifest, ManifestProblem& problem);

}  // namespace torvex::pack
