#pragma once

#include <string>

namespace quillet {

// How the time of day that starts every status-log line is written: fixed once from the
// user's locale when the program starts (LongTimeFormatFor in qt/long_time_format_qt.h
// reads it on Linux).
struct LongTimeFormat {
  bool leading_zero_hour = false;
  bool twelve_hour = false;
  // With a 12-hour clock: the designator comes before the time (then followed by a
  // blank) instead of after it (then preceded by a blank).
  bool designator_first = false;
  std::string separator = ":";  // UTF-8, as are the designators
  std::string am_designator;
  std::string pm_designator;
};

// The time of day as `format` writes it, e.g. "10:42:07 AM" for United States settings.
// `hour` is 0 ... 23.
std::string FormatLongTime(const LongTimeFormat& format, int hour, int minute, int second);

}  // namespace quillet
