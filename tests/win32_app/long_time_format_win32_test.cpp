#include "app/win32/long_time_format_win32.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet {
namespace {

struct PatternCase {
  const wchar_t* pattern;
  int hour, minute, second;
  const char* expected;
};

// Windows' own patterns of a few locales, written out as the status log's time prefix.
TEST(LongTimeFormatWin32Test, FormatsLikeThePattern) {
  const PatternCase cases[] = {
      {L"h:mm:ss tt", 10, 42, 7, "10:42:07 AM"},            // en-US
      {L"h:mm:ss tt", 15, 4, 59, "3:04:59 PM"},
      {L"h:mm:ss tt", 0, 0, 0, "12:00:00 AM"},
      {L"HH:mm:ss", 9, 5, 1, "09:05:01"},                   // de-DE
      {L"H.mm.ss", 7, 8, 9, "7.08.09"},                     // fi-FI
      {L"tt h:mm:ss", 14, 3, 2, "PM 2:03:02"},              // designator first
      {L"HH' h 'mm' min 'ss' s '", 10, 42, 7, "10:42:07"},  // fr-CA: words fall back to ":"
      {L"hh'.'mm'.'ss t", 9, 5, 1, "09.05.01 AM"},          // quoted separator
  };
  for (const PatternCase& c : cases) {
    const LongTimeFormat format = ParseWindowsTimePattern(c.pattern, L"AM", L"PM");
    EXPECT_EQ(FormatLongTime(format, c.hour, c.minute, c.second), c.expected)
        << std::string(c.pattern, c.pattern + std::wcslen(c.pattern));
  }
}

}  // namespace
}  // namespace quillet
