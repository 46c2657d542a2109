#include "folder/json_text.h"

#include <cstdint>
#include <cstdio>

namespace torvex::pack {

namespace {

// The length of the valid UTF-8 sequence at bytes[at], or 0 when none begins there: no
// overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8SequenceAt(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<uint8_t>(bytes[at + k]); };
  const std::size_t left = bytes.size() - at;
  const uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length;
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (left < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = utf8SequenceAt(bytes, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string jsonString(std::string_view bytes) {
  std::string out = "\"";
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = utf8SequenceAt(bytes, at);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++at;
      continue;
    }
    if (length > 1) {
      out.append(bytes.substr(at, length));
      at += length;
      continue;
    }
    const auto c = static_cast<unsigned char>(bytes[at++]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string hexBytes(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += DIGITS[b >> 4];
    out += DIGITS[b & 15];
  }
  return out;
}

std::string jsonNameFields(std::string_view key, std::string_view name) {
  std::string out = jsonString(key) + ": " + jsonString(name);
  if (!isValidUtf8(name)) {
    out += ", " + jsonString(std::string(key) + "Bytes") + ": \"";
    out += hexBytes(name);
    out += '"';
  }
  return out;
}

std::string jsonNameListFields(std::string_view key, const std::vector<std::string>& names) {
  std::string text = jsonString(key) + ": [";
  std::string hex = jsonString(std::string(key) + "Bytes") + ": [";
  bool allValid = true;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k != 0) {
      text += ", ";
      hex += ", ";
    }
    text += jsonString(names[k]);
    hex += '"';
    hex += hexBytes(names[k]);
    hex += '"';
    allValid = allValid && isValidUtf8(names[k]);
  }
  text += "]";
  hex += "]";
  return allValid ? text : text + ", " + hex;
}

}  // namespace torvex::pack
