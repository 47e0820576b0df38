#pragma once

#include <string>
#include <string_view>

namespace quillet {

// UTF-16 code units (as Windows stores text) to UTF-8. A surrogate without its partner
// becomes U+FFFD; the result is always valid UTF-8.
std::string Utf16ToUtf8(std::u16string_view text);

// Appends one code point as UTF-8 (U+FFFD for surrogates and values beyond U+10FFFF).
void AppendUtf8(std::string& out, char32_t code_point);

}  // namespace quillet
