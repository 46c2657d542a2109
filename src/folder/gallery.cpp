#include "folder/gallery.h"

#include "common/sector.h"
#include "common/text_format.h"
#include "common/utf8.h"
#include "folder/json_text.h"

namespace torvex::pack {

namespace {

constexpr const char* STYLE =
    "body{font-family:sans-serif;background:#f4f4f4;margin:1em}"
    "h1{font-size:1.3em}"
    ".cards{display:flex;flex-wrap:wrap;gap:1em;align-items:flex-start}"
    ".card{background:#fff;border:1px solid #ccc;border-radius:4px;padding:.6em}"
    ".card h2{font-size:1em;margin:0 0 .3em}"
    ".facts{font-size:.85em;color:#333;margin:0 0 .4em}"
    "figure{margin:.4em 0}"
    "figcaption{font-size:.8em;color:#555}"
    "img{image-rendering:pixelated;image-rendering:crisp-edges;background:#888;display:block}";

// Names that are not UTF-8 (Shift_JIS from the game's disc) are shown with U+FFFD where a
// byte is not; the links still lead to the files, byte for byte.
std::string shown(const std::string& name) {
  if (isValidUtf8(name)) return htmlEscape(name);
  const std::string quoted = jsonString(name);  // valid UTF-8, with JSON's escapes
  return htmlEscape(quoted.substr(1, quoted.size() - 2));
}

std::string link(const std::string& name) {
  return "<a href=\"" + htmlEscape(urlOfName(name)) + "\">" + shown(name) + "</a>";
}

std::string pictureFigure(const ManifestPicture& p) {
  std::string html = "<figure>";
  if (!p.file.empty()) {
    html += "<img src=\"" + htmlEscape(urlOfName(p.file)) + "\" width=\"" + std::to_string(2 * uint64_t{p.width}) +
            "\" height=\"" + std::to_string(2 * uint64_t{p.height}) + "\" alt=\"" + shown(p.file) +
            "\" data-width=\"" + std::to_string(p.width) + "\" data-height=\"" + std::to_string(p.height) + "\">";
  }
  html += "<figcaption>picture " + std::to_string(p.picture) + ": " + std::to_string(p.width) + " x " +
          std::to_string(p.height) + ", " + std::to_string(p.depth) + " bits";
  if (!p.file.empty()) html += ", " + link(p.file);
  if (!p.note.empty()) html += " (" + htmlEscape(p.note) + ")";
  return html + "</figcaption></figure>\n";
}

}  // namespace

std::string htmlEscape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string urlOfName(const std::string& name) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                       b == '_' || b == '.' || b == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += HEX[b >> 4];
      out += HEX[b & 15];
    }
  }
  // "./" keeps a name with a colon from being read as a scheme.
  return "./" + out;
}

std::string galleryHtml(const Manifest& m) {
  const std::string title = shown(m.inputName);
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
                     "</title>\n<style>" + STYLE + "</style>\n</head>\n<body>\n";
  html += "<h1>" + title + "</h1>\n<p class=\"facts\">" + std::string(inputKindName(m.kind)) + ", " +
          withThousands(m.inputSize) + " bytes";
  if (m.kind == InputKind::archive) {
    html += ", " + std::to_string(m.entries.size()) + (m.entries.size() == 1 ? " entry" : " entries");
    if (m.trailingSize > 0) {
      html += "; " + withThousands(m.trailingSize) + " bytes after the last entry (" + link(m.trailingFile) + ")";
    }
  }
  html += "</p>\n<div class=\"cards\">\n";
  for (const ManifestEntry& e : m.entries) {
    html += "<section class=\"card\">\n";
    if (m.kind == InputKind::archive) {
      html += "<h2>entry " + std::to_string(e.index) + "</h2>\n<p class=\"facts\">offset " + withThousands(e.offset) +
              ", sector " + withThousands(e.offset / SECTOR_SIZE) + ", packed " + withThousands(e.packedSize) +
              ", decoded " + withThousands(e.decodedSize) + ", " + htmlEscape(entryKindName(e.kind)) + "<br>" + link(e.data) +
              "</p>\n";
    } else {
      html += "<h2>" + title + "</h2>\n<p class=\"facts\">" + link(e.data) + "</p>\n";
    }
    for (const ManifestPicture& p : e.pictures) html += pictureFigure(p);
    html += "</section>\n";
  }
  return html + "</div>\n</body>\n</html>\n";
}

}  // namespace torvex::pack
