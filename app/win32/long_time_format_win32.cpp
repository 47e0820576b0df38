/*
 * Builds a LongTimeFormat from the user's Windows locale: the time pattern and both designators
 * are read as text, then a single left-to-right scan of the pattern fills in the fields, and
 * whatever the pattern does not settle keeps its default.
 */
#include "app/win32/long_time_format_win32.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>

#include "platform/win32_text.h"

namespace quillet {
namespace {

// The length returned by the system counts the terminating null, hence the minus one; a failed
// call, including text too long for the buffer, gives an empty string.
std::wstring LocaleText(LCTYPE item) {
  wchar_t text[128];
  const int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, item, text, 128);
  return length > 0 ? std::wstring(text, static_cast<std::size_t>(length) - 1) : std::wstring();
}

}  // namespace

LongTimeFormat ParseWindowsTimePattern(std::wstring_view pattern, std::wstring_view am,
                                       std::wstring_view pm) {
  LongTimeFormat format;
  bool hour_seen = false;
  bool separator_done = false;
  std::wstring separator;
  for (std::size_t i = 0; i < pattern.size();) {
    const wchar_t c = pattern[i];
    if (c == L'\'') {
      const std::size_t end = pattern.find(L'\'', i + 1);
      // An unclosed quote runs to the end of the pattern.
      const std::size_t stop = end == std::wstring_view::npos ? pattern.size() : end;
      if (hour_seen && !separator_done) separator.append(pattern.substr(i + 1, stop - i - 1));
      i = stop + 1;
      continue;
    }
    std::size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    if (c == L'h' || c == L'H') {
      hour_seen = true;
      format.twelve_hour = c == L'h';
      format.leading_zero_hour = run >= 2;
    } else if (c == L't') {
      format.designator_first = !hour_seen;
    } else if (c == L'm' || c == L's') {
      // Minutes or seconds after the hour end the separator: in "HH.mm.ss" only the first "." is
      // collected.
      if (hour_seen) separator_done = true;
    } else if (hour_seen && !separator_done) {
      separator.append(pattern.substr(i, run));
    }
    i += run;
  }
  // Words between the fields ("10 h 42") are not a separator: the default ":" stays.
  const std::size_t first = separator.find_first_not_of(L' ');
  // Outer spaces are dropped, so " : " becomes ":".
  const std::size_t last = separator.find_last_not_of(L' ');
  if (first != std::wstring::npos) {
    const std::wstring trimmed = separator.substr(first, last - first + 1);
    if (std::none_of(trimmed.begin(), trimmed.end(), [](wchar_t c) { return iswalnum(c); })) {
      format.separator = WideToUtf8(trimmed);
    }
  }
  if (format.twelve_hour) {
    format.am_designator = WideToUtf8(am);
    format.pm_designator = WideToUtf8(pm);
  }
  return format;
}

LongTimeFormat UserLongTimeFormat() {
  // The temporary strings behind the views live until the call returns.
  return ParseWindowsTimePattern(LocaleText(LOCALE_STIMEFORMAT), LocaleText(LOCALE_S1159),
                                 LocaleText(LOCALE_S2359));
}

}  // namespace quillet
