// JSON text for torvex-pack's --json output. File names are bytes, not always UTF-8: a
// string whose bytes are valid UTF-8 is written as it is (escaped where JSON asks for it);
// in one that is not, every byte that is no part of a valid UTF-8 sequence is written as
// U+FFFD, and the exact bytes are given beside it as hexadecimal (see jsonNameFields).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torvex::pack {

bool isValidUtf8(std::string_view bytes);

// A JSON string literal, quotes included, always valid UTF-8.
std::string jsonString(std::string_view bytes);

// The bytes as lower-case hexadecimal, two digits a byte.
std::string hexBytes(std::string_view bytes);

// `"key": "text"`, followed, when the text is not valid UTF-8, by `, "keyBytes": "hex"`.
std::string jsonNameFields(std::string_view key, std::string_view name);

// `"key": [...]`, followed, when any name is not valid UTF-8, by `, "keyBytes": [...]`
// with every name's bytes as hexadecimal.
std::string jsonNameListFields(std::string_view key, const std::vector<std::string>& names);

}  // namespace torvex::pack
