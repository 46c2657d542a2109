#include "folder/gallery.h"

#include <algorithm>
#include <cstdint>

#include "common/text_format.h"
#include "common/utf8.h"
#include "folder/json_text.h"
#include "picture/png_writer.h"

namespace torvex::pack {

namespace {

// The box a picture is scaled into, and the most it is magnified.
constexpr uint32_t BOX_WIDTH = 320;
constexpr uint32_t BOX_HEIGHT = 240;
constexpr uint32_t MOST_MAGNIFIED = 4;
// What a card of pictures measures around its figures, and its figures, as the style lays
// them out (in CSS pixels): for the size a card is taken to have before it is laid out.
constexpr uint32_t CARD_FRAME_WIDTH = 14;
constexpr uint32_t CARD_FRAME_HEIGHT = 48;
constexpr uint32_t ROW_WIDTH = 1240;
constexpr uint32_t FIGURE_GAP = 6;
constexpr uint32_t CAPTION_WIDTH = 150;
constexpr uint32_t CAPTION_HEIGHT = 15;     // a line of it
constexpr uint32_t CAPTION_ONE_LINE = 200;  // a figure this wide holds its caption on one line
constexpr uint32_t STRIP_HEIGHT = 8;
// Above this many entries the page offers links to every hundredth.
constexpr std::size_t JUMP_EVERY = 100;

constexpr const char* STYLE =
    "body{font:13px/1.35 sans-serif;background:#eee;margin:0;color:#222}"
    "header{position:sticky;top:0;z-index:1;background:#fff;border-bottom:1px solid #bbb;padding:4px 10px}"
    "h1{font-size:15px;margin:0;display:inline}"
    ".facts{margin:0;color:#444}"
    "header p{margin:2px 0}"
    "header a{margin-right:.4em}"
    "main{display:flex;flex-wrap:wrap;gap:6px;padding:6px;align-items:flex-start}"
    ".card{content-visibility:auto;contain-intrinsic-size:auto 256px auto 108px;background:#fff;border:1px solid #ccc;border-radius:3px;padding:3px 6px 5px;min-width:0;max-width:100%;"
    "box-sizing:border-box;scroll-margin-top:60px}"
    ".card h2{font-size:13px;margin:0}"
    ".k{font-weight:normal;color:#fff;background:#678;border-radius:3px;padding:0 4px;margin-left:4px;font-size:11px}"
    ".k.data{background:#976}"
    ".figs{display:flex;flex-wrap:wrap;gap:6px;margin-top:3px}"
    "figure{margin:0;max-width:100%;width:min-content;min-width:150px}"
    "figcaption{font-size:11px;color:#555;overflow-wrap:anywhere}"
    "img{display:block;max-width:100%;height:auto;background:#888;"
    "image-rendering:pixelated;image-rendering:crisp-edges}"
    ".pal{display:block;max-width:100%;height:6px;margin-top:2px;background-size:100% 100%;"
    "image-rendering:pixelated;image-rendering:crisp-edges}"
    "pre{font-size:11px;line-height:1.25;margin:3px 0 0;padding:2px 4px;background:#f6f6f0;white-space:pre-wrap;"
    "overflow-wrap:anywhere;width:22em;max-width:100%;box-sizing:border-box}"
    "[hidden]{display:none!important}";

// The filter: cards of a kind, with a name (or entry number) holding the text; the
// choice is kept in the address (#kind=data&name=12) so that it can be linked to.
constexpr const char* SCRIPT =
    "(function(){"
    "var bar=document.getElementById('find');if(!bar)return;bar.hidden=false;"
    "var q=document.getElementById('q'),kind=document.getElementById('kind'),count=document.getElementById('count');"
    "var cards=document.querySelectorAll('main>.card'),names=[];"
    "for(var i=0;i<cards.length;i++){var w=[cards[i].id.slice(1)],a=cards[i].querySelectorAll('a');"
    "for(var j=0;j<a.length;j++)w.push(a[j].textContent);names.push(w.join(' ').toLowerCase());}"
    "function apply(){var t=q.value.trim().toLowerCase(),k=kind.value,n=0;"
    "for(var i=0;i<cards.length;i++){var d=cards[i].getAttribute('data-kind');"
    "var on=(k===''||d===k||(k==='pictures'&&d!=='data'))&&(t===''||names[i].indexOf(t)>=0);"
    "cards[i].hidden=!on;if(on)n++;}"
    "count.textContent=n===cards.length?'':n+' of '+cards.length+' shown';"
    "var h=[];if(k)h.push('kind='+encodeURIComponent(k));if(t)h.push('name='+encodeURIComponent(t));"
    "try{history.replaceState(null,'',h.length?'#'+h.join('&'):location.pathname);}catch(e){}}"
    "var s=location.hash.slice(1).split('&');"
    "for(var i=0;i<s.length;i++){var p=s[i].split('=');var v=decodeURIComponent(p[1]||'');"
    "if(p[0]==='kind')kind.value=v;if(p[0]==='name')q.value=v;}"
    "q.addEventListener('input',apply);kind.addEventListener('change',apply);"
    "if(q.value||kind.value)apply();"
    "})();";

// Names that are not UTF-8 (Shift_JIS from the game's disc) are shown with JSON's escapes
// where a byte is not; the links still lead to the files, byte for byte.
std::string shown(const std::string& name) {
  if (isValidUtf8(name)) return htmlEscape(name);
  const std::string quoted = jsonString(name);  // valid UTF-8, with JSON's escapes
  return htmlEscape(quoted.substr(1, quoted.size() - 2));
}

std::string link(const std::string& name) {
  return "<a href=\"" + htmlEscape(urlOfName(name)) + "\">" + shown(name) + "</a>";
}

std::string base64(const std::vector<uint8_t>& bytes) {
  static constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t k = 0; k < bytes.size(); k += 3) {
    const uint32_t group = (uint32_t{bytes[k]} << 16) | (k + 1 < bytes.size() ? uint32_t{bytes[k + 1]} << 8 : 0) |
                           (k + 2 < bytes.size() ? bytes[k + 2] : 0u);
    out += DIGITS[group >> 18];
    out += DIGITS[(group >> 12) & 63];
    out += k + 1 < bytes.size() ? DIGITS[(group >> 6) & 63] : '=';
    out += k + 2 < bytes.size() ? DIGITS[group & 63] : '=';
  }
  return out;
}

// A palette as a PNG of one row, a pixel for each colour in order, as a data: URL; empty
// when it cannot be coded.
std::string paletteUrl(const std::vector<uint32_t>& palette) {
  PngImage strip{.width = static_cast<uint32_t>(palette.size()), .height = 1, .indexed = true, .palette = palette,
                 .pixels = {}};
  if (palette.empty() || palette.size() > 256 || !strip.pixels.allocate(palette.size())) return {};
  for (std::size_t i = 0; i < palette.size(); ++i) strip.pixels[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> file;
  std::string error;
  if (!encodePng(strip, file, error)) return {};
  return "data:image/png;base64," + base64(file);
}

// Each palette is coded once, as a class of the style sheet that its pictures' strips take.
struct PaletteClasses {
  std::map<std::string, std::size_t> ofFile;  // the class number of each picture's palette
  std::string style;
};

PaletteClasses paletteClasses(const Manifest& m, const GalleryExtras& extras) {
  PaletteClasses classes;
  constexpr std::size_t UNCODED = SIZE_MAX;  // a palette whose strip could not be coded
  std::map<std::vector<uint32_t>, std::size_t> numbers;
  std::size_t coded = 0;
  for (const ManifestEntry& e : m.entries) {
    for (const ManifestPicture& p : e.pictures) {
      const auto palette = extras.palettes.find(p.file);
      if (p.file.empty() || palette == extras.palettes.end()) continue;
      auto [at, fresh] = numbers.try_emplace(palette->second, UNCODED);
      if (fresh) {
        const std::string url = paletteUrl(palette->second);
        if (!url.empty()) {
          at->second = coded++;
          classes.style += ".p" + std::to_string(at->second) + "{background-image:url(" + url + ")}";
        }
      }
      if (at->second != UNCODED) classes.ofFile[p.file] = at->second;
    }
  }
  return classes;
}

std::string pictureFigure(const ManifestPicture& p, const GalleryExtras& extras, const PaletteClasses& classes) {
  std::string html = "<figure>";
  if (!p.file.empty()) {
    const ShownSize size = shownSize(p.width, p.height);
    html += "<img src=\"" + htmlEscape(urlOfName(p.file)) + "\" loading=\"lazy\" decoding=\"async\" width=\"" +
            std::to_string(size.width) + "\" height=\"" + std::to_string(size.height) + "\" alt=\"picture " +
            std::to_string(p.picture) + "\" data-width=\"" + std::to_string(p.width) + "\" data-height=\"" +
            std::to_string(p.height) + "\">";
    const auto palette = classes.ofFile.find(p.file);
    if (palette != classes.ofFile.end()) {
      // A pixel for each colour at least, even under a small picture.
      const std::size_t colours = extras.palettes.at(p.file).size();
      html += "<span class=\"pal p" + std::to_string(palette->second) + "\" style=\"width:" +
              std::to_string(std::max<std::size_t>(size.width, colours)) + "px\" title=\"the palette\"></span>";
    }
  }
  html += "<figcaption>" + std::to_string(p.picture) + ": " + std::to_string(p.width) + "&#215;" +
          std::to_string(p.height) + ", " + std::to_string(p.depth) + " bits";
  if (!p.file.empty()) html.append(" ").append(link(p.file));
  if (!p.note.empty()) html += " (" + htmlEscape(p.note) + ")";
  return html + "</figcaption></figure>";
}

std::string previewBlock(const ManifestEntry& e, const GalleryExtras& extras) {
  const auto preview = extras.previews.find(e.index);
  if (preview == extras.previews.end() || preview->second.shown.empty()) return {};
  const DataPreview& p = preview->second;
  std::string html = p.text ? "<pre lang=\"ja\">" : "<pre class=\"hex\">";
  std::string text = p.shown;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (p.more) text += "\xE2\x80\xA6";  // an ellipsis: more bytes follow
  return html + htmlEscape(text) + "</pre>";
}

// The size the browser takes a card of pictures to have until it comes near the window and
// is laid out (once laid out, it keeps the size it had): close enough that the page's length
// and rows hardly change as cards are laid out. Cards without pictures take the style's size.
std::string sizeHint(const ManifestEntry& e, const GalleryExtras& extras) {
  if (e.pictures.empty()) return {};
  uint32_t width = 0, rowWidth = 0, rowHeight = 0, height = CARD_FRAME_HEIGHT;
  for (const ManifestPicture& p : e.pictures) {
    const ShownSize size = shownSize(p.width, p.height);
    const auto palette = extras.palettes.find(p.file);
    const bool strip = palette != extras.palettes.end() && !p.file.empty();
    const uint32_t w = std::max({p.file.empty() ? 0 : size.width, strip ? static_cast<uint32_t>(palette->second.size()) : 0,
                                 CAPTION_WIDTH});
    const uint32_t caption = w < CAPTION_ONE_LINE || !p.note.empty() ? 2 * CAPTION_HEIGHT : CAPTION_HEIGHT;
    const uint32_t h = (p.file.empty() ? 0 : size.height) + (strip ? STRIP_HEIGHT : 0) + caption;
    if (rowWidth > 0 && rowWidth + FIGURE_GAP + w > ROW_WIDTH) {
      height += rowHeight + FIGURE_GAP;
      rowWidth = rowHeight = 0;
    }
    rowWidth += (rowWidth > 0 ? FIGURE_GAP : 0) + w;
    rowHeight = std::max(rowHeight, h);
    width = std::max(width, rowWidth);
  }
  return " style=\"contain-intrinsic-size:auto " + std::to_string(width + CARD_FRAME_WIDTH) + "px auto " +
         std::to_string(height + rowHeight) + "px\"";
}

std::string entryCard(const Manifest& m, const ManifestEntry& e, const GalleryExtras& extras,
                      const PaletteClasses& classes) {
  const std::string kind = htmlEscape(entryKindName(e.kind));
  const bool archive = m.kind == InputKind::archive;
  std::string html = "<section class=\"card\" id=\"e" + std::to_string(e.index) + "\" data-kind=\"" + kind + "\"" +
                     sizeHint(e, extras) + "><h2>" +
                     (archive ? "entry " + std::to_string(e.index) : shown(m.inputName)) + "<span class=\"k " + kind +
                     "\">" + kind + "</span></h2><p class=\"facts\">" + withThousands(e.decodedSize) + " bytes " +
                     link(e.data) + "</p>";
  if (!e.pictures.empty()) {
    html += "<div class=\"figs\">";
    for (const ManifestPicture& p : e.pictures) html += pictureFigure(p, extras, classes);
    html += "</div>";
  }
  return html + previewBlock(e, extras) + "</section>\n";
}

// The counts of each kind, the filter (shown by its script), and links every hundredth entry.
std::string pageIndex(const Manifest& m) {
  std::size_t counts[3] = {};
  for (const ManifestEntry& e : m.entries) ++counts[static_cast<int>(e.kind)];
  const std::size_t all = m.entries.size();
  std::string html = "<p class=\"facts\">" + withThousands(static_cast<int64_t>(all)) +
                     (all == 1 ? " entry: " : " entries: ") + withThousands(static_cast<int64_t>(counts[0])) +
                     " raw, " + withThousands(static_cast<int64_t>(counts[1])) + " bmp, " +
                     withThousands(static_cast<int64_t>(counts[2])) + " data";
  if (m.trailingSize > 0) {
    html += "; " + withThousands(m.trailingSize) + " bytes after the last entry " + link(m.trailingFile);
  }
  html += "</p>\n<p id=\"find\" hidden><select id=\"kind\" aria-label=\"kind\"><option value=\"\">every kind</option>"
          "<option value=\"pictures\">pictures</option><option value=\"raw\">raw</option>"
          "<option value=\"bmp\">bmp</option><option value=\"data\">data</option></select> "
          "<input id=\"q\" type=\"search\" placeholder=\"name or number\" aria-label=\"name or number\"> "
          "<span id=\"count\"></span></p>\n";
  if (all > JUMP_EVERY) {
    html += "<p class=\"facts\">entry";
    for (std::size_t k = 0; k < all; k += JUMP_EVERY) {
      const std::string number = std::to_string(m.entries[k].index);
      html += " <a href=\"#e" + number + "\">" + number + "</a>";
    }
    html += "</p>\n";
  }
  return html;
}

}  // namespace

ShownSize shownSize(uint32_t width, uint32_t height) {
  const uint32_t w = std::max<uint32_t>(width, 1), h = std::max<uint32_t>(height, 1);
  if (w <= BOX_WIDTH && h <= BOX_HEIGHT) {
    const uint32_t times = std::min({BOX_WIDTH / w, BOX_HEIGHT / h, MOST_MAGNIFIED});
    return {.width = w * times, .height = h * times};
  }
  // Shown at 1/n, every nth pixel: as crisp as the picture itself.
  const uint32_t n = std::max((w + BOX_WIDTH - 1) / BOX_WIDTH, (h + BOX_HEIGHT - 1) / BOX_HEIGHT);
  return {.width = std::max<uint32_t>(w / n, 1), .height = std::max<uint32_t>(h / n, 1)};
}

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

std::string galleryHtml(const Manifest& m, const GalleryExtras& extras) {
  const std::string title = shown(m.inputName);
  const PaletteClasses classes = paletteClasses(m, extras);
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                     "<meta name=\"viewport\" content=\"width=device-width\">\n<title>" + title + "</title>\n<style>" +
                     STYLE + classes.style + "</style>\n</head>\n<body>\n<header><h1>" + title + "</h1> <span class=\"facts\">" +
                     std::string(inputKindName(m.kind)) + ", as unpacked</span>\n";
  if (m.kind == InputKind::archive) html += pageIndex(m);
  html += "</header>\n<main>\n";
  for (const ManifestEntry& e : m.entries) html += entryCard(m, e, extras, classes);
  html += "</main>\n";
  if (m.kind == InputKind::archive) html += "<script>" + std::string(SCRIPT) + "</script>\n";
  return html + "</body>\n</html>\n";
}

}  // namespace torvex::pack
