#include "platform/text_compare.h"

#include <gtest/gtest.h>

#include <string_view>

namespace quillet {
namespace {

TEST(EqualsIgnoringAsciiCaseTest, FoldsAsciiLettersOnly) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"Tobrin's Quillet", "TOBRIN'S quillet", true},
      {"", "", true},
      {"quillet", "quillet2", false},
      // Pairs that differ by the case bit but are no letters.
      {"[\\]^_@", "{|}~\x7f`", false},
      // Latin-1 and UTF-8 letters stay as they are: no locale decides.
      {"\xc4", "\xe4", false},
      {"\xc3\x84", "\xc3\xa4", false},
      {"caf\xc3\xa9", "CAF\xc3\xa9", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(EqualsIgnoringAsciiCaseTest, ComparesUtf16KeysWithAsciiNames) {
  using std::literals::operator""sv;
  EXPECT_TRUE(EqualsIgnoringAsciiCase(u"fileversion"sv, "FileVersion"sv));
  EXPECT_FALSE(EqualsIgnoringAsciiCase(u"FileVersio"sv, "FileVersion"sv));
  // A code unit above 0xff never equals the byte it ends in.
  EXPECT_FALSE(EqualsIgnoringAsciiCase(u"\u0141"sv, "A"sv));
  EXPECT_FALSE(EqualsIgnoringAsciiCase(u"\u0149"sv, "i"sv));
}

}  // namespace
}  // namespace quillet
