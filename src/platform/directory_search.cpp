/*
 * Expands a wildcard pattern into the sorted names of the files it matches. The directory is
 * listed through the host, and each name is then tested by its stem and extension apart, or whole
 * when the pattern has no dot. Both sides are first folded into character codes, so the matcher
 * never sees half of a double-byte character.
 */
#include "platform/directory_search.h"

#include <algorithm>
#include <vector>

#include "common/path.h"

namespace torvex {

namespace {

// The characters of a name, letters upper-cased: a double-byte character is one, compared
// whole (its second byte is neither a letter nor a wildcard of its own).
std::vector<unsigned> foldedCharacters(std::string_view text) {
  const std::string upper = upperAscii(text);
  std::vector<unsigned> characters;
  characters.reserve(upper.size());
  for (std::size_t i = 0; i < upper.size();) {
    const std::size_t length = characterLength(upper, i);
    unsigned character = static_cast<unsigned char>(upper[i]);
    // Bytes 0x81 0x5C become the one code 0x815C. With a nonzero first byte the code is above 0xFF
    // and cannot equal '*' or '?'.
    if (length == 2) character = (character << 8) | static_cast<unsigned char>(upper[i + 1]);
    characters.push_back(character);
    i += length;
  }
  return characters;
}

// Iterative wildcard match with one backtrack point: linear in practice, never exponential.
bool matchWildcards(std::string_view textBytes, std::string_view patternBytes) {
  const std::vector<unsigned> text = foldedCharacters(textBytes);
  const std::vector<unsigned> pattern = foldedCharacters(patternBytes);
  std::size_t t = 0, p = 0;
  std::size_t starAt = std::string_view::npos, resumeText = 0;
  while (t < text.size()) {
    // Tested before the literal comparison, so a '*' in the pattern is a wildcard even where the
    // text has a '*' too. It matches nothing at first.
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      resumeText = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (starAt != std::string_view::npos) {
      // The last star takes one character more and matching resumes behind it. For AAB against
      // *AB, B fails on the second A; the star then takes the first A, and AB matches the rest.
      p = starAt + 1;
      t = ++resumeText;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool matchesPattern(std::string_view name, std::string_view pattern) {
  const std::size_t patternDot = pattern.rfind('.');
  // Without a dot the pattern faces the whole name, so A* also matches A.TXT.
  if (patternDot == std::string_view::npos) return matchWildcards(name, pattern);
  const std::string_view patternStem = pattern.substr(0, patternDot);
  const std::string_view patternExt = pattern.substr(patternDot + 1);
  const std::size_t nameDot = name.rfind('.');
  const std::string_view nameStem = nameDot == std::string_view::npos ? name : name.substr(0, nameDot);
  const std::string_view nameExt = nameDot == std::string_view::npos ? std::string_view{} : name.substr(nameDot + 1);
  // A name without a dot has an empty extension: * matches that, TXT does not.
  return matchWildcards(nameStem, patternStem) && matchWildcards(nameExt, patternExt);
}

std::vector<std::string> findMatches(Host& host, std::string_view pattern) {
  const PathParts parts = splitPath(pattern);
  const std::string namePattern = parts.stem + parts.extension;
  std::vector<std::string> names;
  if (namePattern.empty() || !host.listDirectory(parts.drive + parts.directory, names)) return {};
  std::erase_if(names, [&](const std::string& name) { return !matchesPattern(name, namePattern); });
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace torvex
