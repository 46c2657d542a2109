// index.html of an unpacked folder: the whole input on one page that opens offline from the
// folder, one card per entry, every picture at twice its size. Plain HTML5 and CSS: no
// script, nothing from the network.
#pragma once

#include <string>

#include "folder/manifest.h"

namespace torvex::pack {

std::string galleryHtml(const Manifest& manifest);

// Text escaped for HTML (& < > " ').
std::string htmlEscape(const std::string& text);
// A file name as a relative URL: every byte outside the unreserved ones percent-coded.
std::string urlOfName(const std::string& name);

}  // namespace torvex::pack
