#include "folder/manifest.h"

#include <cstdlib>
#include <map>
#include <memory>

#include "folder/json_text.h"

namespace torvex::pack {

namespace {

std::string number(int64_t value) { return std::to_string(value); }

std::string pictureJson(const ManifestPicture& p) {
  std::string json = "{\"picture\": " + number(p.picture) + ", ";
  json += p.file.empty() ? std::string("\"file\": null") : jsonNameFields("file", p.file);
  json += ", \"hash\": " + jsonString(p.hash) + ", \"width\": " + number(p.width) +
          ", \"height\": " + number(p.height) + ", \"depth\": " + number(p.depth);
  if (!p.note.empty()) json += ", \"note\": " + jsonString(p.note);
  return json + "}";
}

// ---- A small reader of the JSON that manifestJson writes (any JSON, in fact) ----

struct Value {
  enum class Type { null, boolean, number, string, array, object } type = Type::null;
  bool boolean = false;
  int64_t number = 0;
  std::string text;
  std::vector<Value> items;
  std::map<std::string, Value> members;

  const Value* find(const std::string& key) const {
    const auto at = members.find(key);
    return at == members.end() ? nullptr : &at->second;
  }
};

struct Reader {
  const std::string& text;
  std::size_t at = 0;
  int depth = 0;

  void space() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) ++at;
  }
  bool literal(const char* word) {
    const std::string w(word);
    if (text.compare(at, w.size(), w) != 0) return false;
    at += w.size();
    return true;
  }
  static void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  bool hex4(uint32_t& value) {
    if (at + 4 > text.size()) return false;
    value = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[at++];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }
  bool string(std::string& out) {
    if (at >= text.size() || text[at] != '"') return false;
    ++at;
    while (at < text.size()) {
      const char c = text[at++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at >= text.size()) return false;
      const char e = text[at++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t c1 = 0;
          if (!hex4(c1)) return false;
          if (c1 >= 0xD800 && c1 < 0xDC00 && text.compare(at, 2, "\\u") == 0) {
            at += 2;
            uint32_t c2 = 0;
            if (!hex4(c2)) return false;
            c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
          }
          appendUtf8(out, c1);
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  bool value(Value& v) {
    if (++depth > 32) return false;
    space();
    if (at >= text.size()) return false;
    const char c = text[at];
    bool ok = true;
    if (c == '{') {
      v.type = Value::Type::object;
      ++at;
      space();
      if (at < text.size() && text[at] == '}') {
        ++at;
      } else {
        for (;;) {
          space();
          std::string key;
          if (!string(key)) return false;
          space();
          if (at >= text.size() || text[at++] != ':') return false;
          if (!value(v.members[key])) return false;
          space();
          if (at < text.size() && text[at] == ',') { ++at; continue; }
          if (at < text.size() && text[at] == '}') { ++at; break; }
          return false;
        }
      }
    } else if (c == '[') {
      v.type = Value::Type::array;
      ++at;
      space();
      if (at < text.size() && text[at] == ']') {
        ++at;
      } else {
        for (;;) {
          v.items.emplace_back();
          if (!value(v.items.back())) return false;
          space();
          if (at < text.size() && text[at] == ',') { ++at; continue; }
          if (at < text.size() && text[at] == ']') { ++at; break; }
          return false;
        }
      }
    } else if (c == '"') {
      v.type = Value::Type::string;
      ok = string(v.text);
    } else if (literal("true")) {
      v.type = Value::Type::boolean;
      v.boolean = true;
    } else if (literal("false")) {
      v.type = Value::Type::boolean;
    } else if (literal("null")) {
      v.type = Value::Type::null;
    } else {
      v.type = Value::Type::number;
      const char* begin = text.c_str() + at;
      char* end = nullptr;
      v.number = std::strtoll(begin, &end, 10);
      if (end == begin) return false;
      at += static_cast<std::size_t>(end - begin);
    }
    --depth;
    return ok;
  }
};

int fromHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A name: its exact bytes from "keyBytes" when there, else the text.
std::string nameOf(const Value& object, const std::string& key) {
  if (const Value* bytes = object.find(key + "Bytes"); bytes != nullptr && bytes->type == Value::Type::string) {
    std::string out;
    for (std::size_t k = 0; k + 1 < bytes->text.size(); k += 2) {
      const int high = fromHex(bytes->text[k]);
      const int low = fromHex(bytes->text[k + 1]);
      if (high < 0 || low < 0) return {};
      out += static_cast<char>(high * 16 + low);
    }
    return out;
  }
  const Value* v = object.find(key);
  return v != nullptr && v->type == Value::Type::string ? v->text : std::string();
}

int64_t numberOf(const Value& object, const std::string& key) {
  const Value* v = object.find(key);
  return v != nullptr && v->type == Value::Type::number ? v->number : 0;
}

std::string textOf(const Value& object, const std::string& key) {
  const Value* v = object.find(key);
  return v != nullptr && v->type == Value::Type::string ? v->text : std::string();
}

}  // namespace

const char* inputKindName(InputKind kind) {
  switch (kind) {
    case InputKind::archive: return "archive";
    case InputKind::bmpSequence: return "bmpSequence";
    case InputKind::rawImage: break;
  }
  return "rawImage";
}

std::string manifestJson(const Manifest& m) {
  std::string json = "{\n  \"format\": \"torvex-pack unpacked folder\",\n  \"version\": " + number(m.version) + ",\n";
  json += "  \"input\": {" + jsonNameFields("name", m.inputName) + ", \"size\": " + number(m.inputSize) +
          ", \"hash\": " + jsonString(m.inputHash) + "},\n";
  json += "  \"kind\": \"" + std::string(inputKindName(m.kind)) + "\",\n";
  json += std::string("  \"pictureFormat\": \"") + (m.bmpPictures ? "bmp" : "png") + "\",\n";
  json += "  \"hash\": \"xxh3-64\",\n  \"entries\": [";
  for (std::size_t k = 0; k < m.entries.size(); ++k) {
    const ManifestEntry& e = m.entries[k];
    json += k == 0 ? "\n" : ",\n";
    json += "    {\"index\": " + number(e.index) + ", \"offset\": " + number(e.offset) +
            ", \"packedSize\": " + number(e.packedSize) + ", \"reserved\": " + number(e.reserved) +
            ", \"decodedSize\": " + number(e.decodedSize) + ", \"kind\": " + jsonString(entryKindName(e.kind)) + ",\n     " +
            jsonNameFields("data", e.data) + ", \"dataHash\": " + jsonString(e.dataHash) + ",\n     \"pictures\": [";
    for (std::size_t p = 0; p < e.pictures.size(); ++p) {
      json += (p == 0 ? "\n       " : ",\n       ") + pictureJson(e.pictures[p]);
    }
    json += e.pictures.empty() ? "]}" : "]}";
  }
  json += m.entries.empty() ? "],\n" : "\n  ],\n";
  json += "  \"end\": {\"reason\": " + jsonString(archiveEndName(m.endReason)) + ", \"offset\": " + number(m.endOffset) + "},\n";
  json += "  \"trailing\": {\"size\": " + number(m.trailingSize) + ", ";
  json += m.trailingFile.empty() ? std::string("\"file\": null") : jsonNameFields("file", m.trailingFile);
  json += ", \"hash\": " + jsonString(m.trailingHash) + "}\n}\n";
  return json;
}

bool parseManifest(const std::string& text, Manifest& manifest, std::string& error) {
  manifest = Manifest{};
  Value root;
  Reader reader{text};
  if (!reader.value(root) || root.type != Value::Type::object) {
    error = "it is not valid JSON";
    return false;
  }
  if (textOf(root, "format") != "torvex-pack unpacked folder") {
    error = "it is not a torvex-pack manifest";
    return false;
  }
  manifest.version = static_cast<int>(numberOf(root, "version"));
  if (manifest.version != MANIFEST_VERSION) {
    error = "its version is " + number(manifest.version) + "; this torvex-pack reads version " +
            number(MANIFEST_VERSION);
    return false;
  }
  const Value* input = root.find("input");
  const Value* entries = root.find("entries");
  if (input == nullptr || entries == nullptr || entries->type != Value::Type::array) {
    error = "it lacks the input or the entries";
    return false;
  }
  manifest.inputName = nameOf(*input, "name");
  manifest.inputSize = numberOf(*input, "size");
  manifest.inputHash = textOf(*input, "hash");
  const std::string kind = textOf(root, "kind");
  if (kind == "archive") manifest.kind = InputKind::archive;
  else if (kind == "bmpSequence") manifest.kind = InputKind::bmpSequence;
  else if (kind == "rawImage") manifest.kind = InputKind::rawImage;
  else {
    error = "its kind \"" + kind + "\" is not known";
    return false;
  }
  manifest.bmpPictures = textOf(root, "pictureFormat") == "bmp";
  for (const Value& item : entries->items) {
    ManifestEntry e;
    e.index = static_cast<int>(numberOf(item, "index"));
    e.offset = numberOf(item, "offset");
    e.packedSize = static_cast<int32_t>(numberOf(item, "packedSize"));
    e.reserved = static_cast<uint8_t>(numberOf(item, "reserved"));
    e.decodedSize = numberOf(item, "decodedSize");
    e.kind = entryKindOfName(textOf(item, "kind")).value_or(EntryKind::data);
    e.data = nameOf(item, "data");
    e.dataHash = textOf(item, "dataHash");
    if (e.data.empty()) {
      error = "entry " + number(e.index) + " names no data file";
      return false;
    }
    if (const Value* pictures = item.find("pictures"); pictures != nullptr) {
      for (const Value& pv : pictures->items) {
        ManifestPicture p;
        p.picture = static_cast<int>(numberOf(pv, "picture"));
        p.file = nameOf(pv, "file");
        p.hash = textOf(pv, "hash");
        p.width = static_cast<uint32_t>(numberOf(pv, "width"));
        p.height = static_cast<uint32_t>(numberOf(pv, "height"));
        p.depth = static_cast<int>(numberOf(pv, "depth"));
        p.note = textOf(pv, "note");
        e.pictures.push_back(std::move(p));
      }
    }
    manifest.entries.push_back(std::move(e));
  }
  if (const Value* end = root.find("end"); end != nullptr) {
    manifest.endReason = archiveEndOfName(textOf(*end, "reason")).value_or(ArchiveEnd::endOfFile);
    manifest.endOffset = numberOf(*end, "offset");
  }
  if (const Value* trailing = root.find("trailing"); trailing != nullptr) {
    manifest.trailingSize = numberOf(*trailing, "size");
    manifest.trailingFile = nameOf(*trailing, "file");
    manifest.trailingHash = textOf(*trailing, "hash");
  }
  return true;
}

}  // namespace torvex::pack
