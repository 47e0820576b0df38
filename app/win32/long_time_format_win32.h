#pragma once

#include <string_view>

#include "app/long_time_format.h"

namespace quillet {

// Reads a Windows time pattern ("h:mm:ss tt", "HH.mm.ss", "tt hh:mm:ss"): h / H for a 12- or
// 24-hour clock, doubled for a leading zero; tt or t for the designator; the text between
// the hour and the minutes is the separator, unless it holds letters or digits; quoted
// text is literal.
LongTimeFormat ParseWindowsTimePattern(std::wstring_view pattern, std::wstring_view am,
                                       std::wstring_view pm);

// The user's long time format, from the system's locale settings.
LongTimeFormat UserLongTimeFormat();

}  // namespace quillet
