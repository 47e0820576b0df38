#pragma once

#include <QLocale>

#include "app/long_time_format.h"

namespace quillet {

// Derives the format from the locale's own time pattern: the hour form, the separator
// between hours and minutes, and whether and where an AM/PM designator appears. A
// separator made of words rather than punctuation (some locales write "10 h 42") is
// replaced by ":", since it would read wrongly between minutes and seconds.
LongTimeFormat LongTimeFormatFor(const QLocale& locale);

}  // namespace quillet
