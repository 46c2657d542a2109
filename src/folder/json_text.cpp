/*
 * Turns raw name bytes into text that nlohmann-json can print, and builds the failure documents on
 * top of that. Names pass through textOfName, which may lose bytes, so putName and putNameList
 * test the raw bytes and add a hexadecimal copy when it did. The failure documents put their parts
 * together as objects and end in jsonDocument, while jsonString does its own escaping without the
 * library.
 */
#include "folder/json_text.h"

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/utf8.h"

namespace torvex::pack {

namespace {

constexpr const char* REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

std::string textOfName(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = utf8SequenceAt(bytes, at);
    if (length == 0) {
      out += REPLACEMENT;
      // Only one byte is skipped, so a valid sequence right after a bad byte is still found: 41 FF
      // 42 becomes A, U+FFFD, B.
      ++at;
    } else {
      out.append(bytes.substr(at, length));
      at += length;
    }
  }
  return out;
}

std::string hexBytes(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Where char is signed, a byte above 0x7F would otherwise give a negative index; E9 gives
    // "e9".
    const auto b = static_cast<unsigned char>(c);
    out += DIGITS[b >> 4];
    out += DIGITS[b & 15];
  }
  return out;
}

void putName(nlohmann::ordered_json& object, const std::string& key, std::string_view name) {
  object[key] = textOfName(name);
  if (!isValidUtf8(name)) object[key + "Bytes"] = hexBytes(name);
}

void putNameList(nlohmann::ordered_json& object, const std::string& key, const std::vector<std::string>& names) {
  nlohmann::ordered_json texts = nlohmann::ordered_json::array();
  nlohmann::ordered_json hex = nlohmann::ordered_json::array();
  bool allValid = true;
  for (const std::string& name : names) {
    texts.push_back(textOfName(name));
    hex.push_back(hexBytes(name));
    allValid = allValid && isValidUtf8(name);
  }
  object[key] = std::move(texts);
  // One bad name brings in the hexadecimal of all of them, so that position k in both arrays is
  // the same name.
  if (!allValid) object[key + "Bytes"] = std::move(hex);
}

std::string jsonDocument(const nlohmann::ordered_json& document) {
  // Every string put in is valid UTF-8 already (textOfName); the replacing handler only
  // keeps dump from throwing should one not be.
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string jsonString(std::string_view bytes) {
  const std::string text = textOfName(bytes);
  std::string out = "\"";
  for (const char c : text) {
    // Unsigned, or the bytes of a multi-byte sequence could compare as below 0x20 and be escaped
    // one by one.
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

namespace {

nlohmann::ordered_json failureObject(const FailureFacts& facts) {
  nlohmann::ordered_json error = nlohmann::ordered_json::object();
  error["fault"] = facts.fault;
  // Entry 0 is a real entry, so only a negative number becomes null.
  error["entry"] = facts.entry >= 0 ? nlohmann::ordered_json(facts.entry) : nlohmann::ordered_json(nullptr);
  if (facts.file.empty()) {
    error["file"] = nullptr;
  } else {
    putName(error, "file", facts.file);
  }
  error["reason"] = textOfName(facts.reason);
  return error;
}

}  // namespace

// Naming the vector type picks the list overload; the single fault then stands both as "error" and
// as the one item of "faults".
std::string failureDocument(const FailureFacts& facts) { return failureDocument(std::vector<FailureFacts>{facts}); }

std::string failureDocument(const std::vector<FailureFacts>& faults) {
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  // The last fault is the one that ended the run. back() needs a non-empty list, so an empty one
  // gives null here and an empty "faults" array.
  document["error"] = faults.empty() ? nlohmann::ordered_json(nullptr) : failureObject(faults.back());
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const FailureFacts& facts : faults) all.push_back(failureObject(facts));
  document["faults"] = std::move(all);
  return jsonDocument(document);
}

}  // namespace torvex::pack
