#pragma once

#include <QLocale>
#include <QString>

namespace quillet {

// How the time of day that starts every status-log line is written: fixed once from the
// user's locale when the window is created.
struct LongTimeFormat {
  bool leading_zero_hour = false;
  bool twelve_hour = false;
  // With a 12-hour clock: the designator comes before the time (then followed by a
  // blank) instead of after it (then preceded by a blank).
  bool designator_first = false;
  QString separator = QStringLiteral(":");
  QString am_designator;
  QString pm_designator;
};

// Derives the format from the locale's own time pattern: the hour form, the separator
// between hours and minutes, and whether and where an AM/PM designator appears. A
// separator made of words rather than punctuation (some locales write "10 h 42") is
// replaced by ":", since it would read wrongly between minutes and seconds.
LongTimeFormat LongTimeFormatFor(const QLocale& locale);

// The time of day as `format` writes it, e.g. "10:42:07 AM" for United States settings.
// `hour` is 0 ... 23.
QString FormatLongTime(const LongTimeFormat& format, int hour, int minute, int second);

}  // namespace quillet
