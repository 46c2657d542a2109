// JSON text for torvex-pack: the manifest, list --json and repack --json, all written through
// nlohmann-json. File names are bytes, not always UTF-8: a name whose bytes are valid UTF-8
// is its own text; in one that is not, every byte that is no part of a valid UTF-8 sequence
// becomes U+FFFD, and the exact bytes go beside it as hexadecimal under the key with "Bytes"
// appended (see putName).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace torvex::pack {

// The name as valid UTF-8: itself, or with U+FFFD for every byte that is no part of a valid
// UTF-8 sequence.
std::string textOfName(std::string_view bytes);

// The bytes as lower-case hexadecimal, two digits a byte.
std::string hexBytes(std::string_view bytes);

// object[key] = the name's text, and object[key + "Bytes"] = its hexadecimal bytes when the
// name is not valid UTF-8.
void putName(nlohmann::ordered_json& object, const std::string& key, std::string_view name);

// object[key] = the names' texts, and object[key + "Bytes"] = every name's hexadecimal bytes
// when any name is not valid UTF-8.
void putNameList(nlohmann::ordered_json& object, const std::string& key, const std::vector<std::string>& names);

// The document as torvex-pack writes JSON: indented by two spaces, ending with a newline,
// always valid UTF-8.
std::string jsonDocument(const nlohmann::ordered_json& document);

// What a failed run of a command concerns, for its --json document.
struct FailureFacts {
  std::string fault;   // a word naming the failure, such as "entryDoesNotFit"
  int entry = -1;      // the entry it concerns; -1: none
  std::string file{};  // the file it concerns; empty: none
  std::string reason;  // the line standard error tells, without "torvex-pack: "
};

// The document a command with --json prints on failure, and nothing else on standard output:
// {"error": {"fault", "entry" (null when none), "file" (null when none), "reason"},
//  "faults": [every fault told, in order, the one that ended the run last]}.
std::string failureDocument(const FailureFacts& facts);
// The same for a run that told several faults before the one that ended it.
std::string failureDocument(const std::vector<FailureFacts>& faults);

// A JSON string literal of the name's text, quotes included, with every control character
// as \u00XX: how the gallery page shows a name that is not UTF-8.
std::string jsonString(std::string_view bytes);

}  // namespace torvex::pack
