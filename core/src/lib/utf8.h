#pragma once
// UTF-8 checks for text that comes from outside: household files, host and folder names, signatures.
#include <string>
#include <string_view>

namespace kelvor {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates, code points past
// U+10FFFF or sequences cut short).
bool is_valid_utf8(std::string_view text);

// The text with each byte that does not start a well-formed sequence replaced by U+FFFD; valid
// text comes back unchanged.
std::string utf8_sanitized(std::string_view bytes);

}  // namespace kelvor
