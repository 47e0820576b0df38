#include "upgrade/version_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/quillet_error.h"

namespace quillet {
namespace {

// Fields count from 1. A field that is absent or empty gives empty text, not an error.
TEST(VersionField, FieldsByDots) {
  struct Case {
    const char* version;
    int n;
    const char* field;
  } cases[] = {
      {"2.1.0.5", 1, "2"}, {"2.1.0.5", 4, "5"},  {"2.10.300.5", 3, "300"},
      {"2.1.0", 4, ""},    {"2.1.0", 3, "0"},    {"2.1.0.", 4, ""},
      {"", 1, ""},         {"2", 2, ""},         {"1.2.3.4.5", 4, "4"},
      {"a..b", 2, ""},     {" 7.x", 2, "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VersionField(c.version, c.n), c.field) << c.version << " field " << c.n;
  }
}

TEST(VersionKey, ComputedInSixtyFourBits) {
  struct Case {
    const char* version;
    std::int64_t key;
  } cases[] = {
      {"2.1.0.5", 2001000005},
      {"2.0.1.0", 2000001000},
      {"2.0.0.9", 2000000009},
      {"3.0.0.0", 3000000000},
      {"4.0.0.0", 4000000000},
      {"0.0.0.0", 0},
      {" 1. +2.-3.  4", 1000000000 + 2000000 - 3000 + 4},
      {"2147483647.0.0.0", 2147483647000000000},
      {"-2147483648.0.0.0", -2147483648000000000},
      {"1.2.3.4.5", 1002003004},
  };
  for (const Case& c : cases) EXPECT_EQ(VersionKey(c.version), c.key) << c.version;
  EXPECT_GT(VersionKey("4.0.0.0"), VersionKey("3.0.0.0"));
  EXPECT_GT(VersionKey("2.0.1.0"), VersionKey("2.0.0.9"));
}

// A field may have leading blanks and one sign, but no trailing blank, tab or hexadecimal prefix,
// and must fit a signed 32-bit integer although the key has 64 bits. The message quotes the field
// unchanged; an absent one appears as ''.
TEST(VersionKey, InvalidFieldNamedInTheError) {
  struct Case {
    const char* version;
    const char* message;
  } cases[] = {
      {"2.1.0", "'' is not a valid integer value"},
      {"", "'' is not a valid integer value"},
      {"2.1.x.5", "'x' is not a valid integer value"},
      {"2.1.0.5 ", "'5 ' is not a valid integer value"},
      {"2.1.0.0x10", "'0x10' is not a valid integer value"},
      {"2.+-1.0.0", "'+-1' is not a valid integer value"},
      {"2.-.0.0", "'-' is not a valid integer value"},
      {"2147483648.0.0.0", "'2147483648' is not a valid integer value"},
      {"-2147483649.0.0.0", "'-2147483649' is not a valid integer value"},
      {"99999999999999999999.0.0.0", "'99999999999999999999' is not a valid integer value"},
      {"2.\t1.0.0", "'\t1' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    try {
      VersionKey(c.version);
      ADD_FAILURE() << "no error for '" << c.version << "'";
    } catch (const QuilletError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.version;
    }
  }
}

// CR LF counts as one break, but LF CR as two. A break at the very end opens no further line, so
// "a\n" is one line and "" is none. The length 6 is passed explicitly because construction from a
// plain literal would stop at the zero byte.
TEST(SplitLines, AllThreeBreaks) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string body;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n", {"a"}},
      {"a\r\rb\n\nc", {"a", "", "b", "", "c"}},
      {"a\n\r", {"a", ""}},
      {"\n", {""}},
      {"a\r\n", {"a"}},
      {std::string("x\0y\r\nz", 6), {std::string("x\0y", 3), "z"}},
  };
  for (const Case& c : cases) {
    int calls = 0;
    EXPECT_EQ(SplitLines(c.body, [&] { ++calls; }), c.lines);
    // The callback runs once for each line, empty lines included.
    EXPECT_EQ(calls, static_cast<int>(c.lines.size()));
  }
}

// The keyword matches anywhere in a line, in lower case only, but the value starts after the
// line's first '='; without one the whole line is the value. It is cut to 254 characters before
// blanks and control characters are trimmed: 250 blanks leave room for just "1234". A later match
// wins even when its value is empty.
TEST(ScanLatestVersion, LastMatchingLineWins) {
  using Lines = std::vector<std::string>;
  struct Case {
    Lines lines;
    std::string version;
  } cases[] = {
      {{}, "0.0.0.0"},
      {{"<html>", "nothing here"}, "0.0.0.0"},
      {{"regupgradeversion=2.1.0.5"}, "2.1.0.5"},
      {{"regupgradeversion = 2.1.0.5"}, "2.1.0.5"},
      {{"regupgradeversion=\t 2.1.0.5 \x01\x7f"}, "2.1.0.5"},
      {{"regupgradeversion=1.0.0.0", "x", "  regupgradeversion=2.0.0.0"}, "2.0.0.0"},
      {{"regupgradeversion=2.1.0.5", "regupgradeversion="}, ""},
      {{"<p>regupgradeversion=2.1.0.5"}, "2.1.0.5"},
      {{"a=b regupgradeversion=2.1.0.5"}, "b regupgradeversion=2.1.0.5"},
      {{"regupgradeversion 2.1.0.5"}, "regupgradeversion 2.1.0.5"},
      {{"RegUpgradeVersion=2.1.0.5"}, "0.0.0.0"},
      {{"regupgradeversion=" + std::string(250, ' ') + "1234567"}, "1234"},
      {{"regupgradeversion=" + std::string(300, '9')}, std::string(254, '9')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScanLatestVersion(c.lines), c.version) << (c.lines.empty() ? "" : c.lines.back());
  }
}

TEST(ScanLatestVersion, PageWithoutFinalLineBreak) {
  EXPECT_EQ(ScanLatestVersion(SplitLines("<html>\r\nregupgradeversion=2.1.0.5")), "2.1.0.5");
}

}  // namespace
}  // namespace quillet
