#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>

namespace quillet {

// Comparison of names as Windows and the X server treat them here: letters A-Z equal
// a-z, every other character compares as it is. Folding nothing beyond ASCII keeps the
// result independent of the locale and of encodings that registry files, PE resources
// and window titles do not state.
template <typename CharA, typename CharB>
constexpr bool EqualsIgnoringAsciiCase(std::basic_string_view<CharA> a,
                                       std::basic_string_view<CharB> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Unsigned, so that bytes above 0x7f and UTF-16 code units compare by value.
    char32_t x = static_cast<std::make_unsigned_t<CharA>>(a[i]);
    char32_t y = static_cast<std::make_unsigned_t<CharB>>(b[i]);
    if (x >= U'A' && x <= U'Z') x += U'a' - U'A';
    if (y >= U'A' && y <= U'Z') y += U'a' - U'A';
    if (x != y) return false;
  }
  return true;
}

constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return EqualsIgnoringAsciiCase<char, char>(a, b);
}

}  // namespace quillet
