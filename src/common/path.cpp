#include "common/path.h"

namespace torvex {

namespace {
bool isSeparator(char c) { return c == '\\' || c == '/'; }

// True when path[i] begins a double-byte character. '/' is never the second byte of one,
// and the host file system takes it for a separator whatever stands before it, so a lead
// byte in front of it (the last byte of many UTF-8 names) stands alone.
bool startsDoubleByte(std::string_view path, std::size_t i) {
  return isShiftJisLeadByte(static_cast<unsigned char>(path[i])) && i + 1 < path.size() && path[i + 1] != '/';
}
}  // namespace

bool isShiftJisLeadByte(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

PathParts splitPath(std::string_view path) {
  PathParts parts;
  std::size_t start = 0;
  if (path.size() >= 2 && path[1] == ':') {
    parts.drive = std::string(path.substr(0, 2));
    start = 2;
  }
  std::size_t directoryEnd = start;
  std::size_t lastDot = std::string_view::npos;
  for (std::size_t i = start; i < path.size();) {
    if (startsDoubleByte(path, i)) {
      i += 2;  // the trail byte may be '\' or '.', and is neither here
      continue;
    }
    if (isSeparator(path[i])) {
      directoryEnd = i + 1;
      lastDot = std::string_view::npos;
    } else if (path[i] == '.') {
      lastDot = i;
    }
    ++i;
  }
  parts.directory = std::string(path.substr(start, directoryEnd - start));
  const std::size_t stemEnd = lastDot == std::string_view::npos ? path.size() : lastDot;
  parts.stem = std::string(path.substr(directoryEnd, stemEnd - directoryEnd));
  parts.extension = std::string(path.substr(stemEnd));
  return parts;
}

std::string joinPath(std::string_view drive, std::string_view directory, std::string_view stem,
                     std::string_view extension) {
  std::string path;
  path.reserve(drive.size() + directory.size() + stem.size() + extension.size() + 3);
  if (!drive.empty()) {
    path += drive[0];
    path += ':';
  }
  path += directory;
  if (!directory.empty() && !isSeparator(directory.back())) path += '\\';
  path += stem;
  if (!extension.empty()) {
    if (extension[0] != '.') path += '.';
    path += extension;
  }
  return path;
}

void toUpperAscii(std::string& text) {
  for (std::size_t i = 0; i < text.size(); i += characterLength(text, i)) text[i] = upperAscii(text[i]);
}

std::size_t characterLength(std::string_view text, std::size_t i) {
  if (!isShiftJisLeadByte(static_cast<unsigned char>(text[i])) || i + 1 >= text.size()) return 1;
  // A byte that no double-byte character ends in (a '*', a '.', a '/', ...) stands alone,
  // and so does the lead byte before it.
  const auto second = static_cast<unsigned char>(text[i + 1]);
  return (second >= 0x40 && second <= 0x7E) || (second >= 0x80 && second <= 0xFC) ? 2 : 1;
}

std::size_t wholeCharactersWithin(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t next = end + characterLength(text, end);
    if (next > limit) break;
    end = next;
  }
  return end;
}

std::string upperAscii(std::string_view text) {
  std::string copy(text);
  toUpperAscii(copy);
  return copy;
}

std::string hostPath(std::string_view path) {
  std::string out(path);
  for (std::size_t i = 0; i < out.size();) {
    if (startsDoubleByte(out, i)) {
      i += 2;
      continue;
    }
    if (out[i] == '\\') out[i] = '/';
    ++i;
  }
  return out;
}

}  // namespace torvex
