/*
 * Builds the time text from plain numbers and a prepared format, without consulting the locale.
 */
#include "app/long_time_format.h"

namespace quillet {
namespace {

// Needs 0 to 99: 7 gives "07".
std::string TwoDigits(int value) {
  return {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

}  // namespace

std::string FormatLongTime(const LongTimeFormat& format, int hour, int minute, int second) {
  int shown_hour = hour;
  if (format.twelve_hour) {
    shown_hour = hour % 12;
    // Midnight (0) and noon (12) both leave remainder 0 and show as 12.
    if (shown_hour == 0) shown_hour = 12;
  }
  std::string text = format.leading_zero_hour ? TwoDigits(shown_hour) : std::to_string(shown_hour);
  text += format.separator + TwoDigits(minute) + format.separator + TwoDigits(second);
  if (format.twelve_hour) {
    // Tests the original hour, since shown_hour no longer tells 1 from 13.
    const std::string& designator = hour < 12 ? format.am_designator : format.pm_designator;
    if (format.designator_first) {
      text = designator + ' ' + text;
    } else {
      text += ' ' + designator;
    }
  }
  return text;
}

}  // namespace quillet
