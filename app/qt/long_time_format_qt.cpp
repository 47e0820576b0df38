#include "app/qt/long_time_format_qt.h"

#include <vector>

namespace quillet {
namespace {

// One piece of a Qt time pattern: a run of one pattern letter, or literal text.
struct Token {
  QChar letter;  // null for literal text
  int length = 0;
  QString literal;
};

bool IsPatternLetter(QChar c) {
  return c == u'h' || c == u'H' || c == u'm' || c == u's' || c == u'z' || c == u'a' ||
         c == u'A' || c == u't';
}

std::vector<Token> Tokenize(const QString& pattern) {
  std::vector<Token> tokens;
  auto add_literal = [&tokens](QChar c) {
    if (tokens.empty() || !tokens.back().letter.isNull()) tokens.push_back(Token{});
    tokens.back().literal += c;
  };
  for (qsizetype i = 0; i < pattern.size();) {
    const QChar c = pattern[i];
    if (c == u'\'') {
      // Quoted text; '' is a literal quote.
      ++i;
      if (i < pattern.size() && pattern[i] == u'\'') {
        add_literal(u'\'');
        ++i;
        continue;
      }
      while (i < pattern.size()) {
        if (pattern[i] == u'\'') {
          if (i + 1 < pattern.size() && pattern[i + 1] == u'\'') {
            add_literal(u'\'');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        add_literal(pattern[i++]);
      }
      continue;
    }
    if (IsPatternLetter(c)) {
      // "AP" / "ap" is one token, as are "A" and "a".
      Token token{c, 0, {}};
      if ((c == u'A' || c == u'a') && i + 1 < pattern.size() &&
          pattern[i + 1].toLower() == u'p') {
        token.letter = QChar(u'a');
        token.length = 2;
        i += 2;
      } else {
        if (token.letter == u'A') token.letter = QChar(u'a');
        while (i < pattern.size() && pattern[i] == c) {
          ++token.length;
          ++i;
        }
      }
      tokens.push_back(token);
      continue;
    }
    add_literal(c);
    ++i;
  }
  return tokens;
}

bool IsPunctuationSeparator(const QString& text) {
  if (text.isEmpty()) return false;
  for (QChar c : text) {
    if (c.isLetterOrNumber()) return false;
  }
  return true;
}

}  // namespace

LongTimeFormat LongTimeFormatFor(const QLocale& locale) {
  LongTimeFormat format;
  format.am_designator = locale.amText().toStdString();
  format.pm_designator = locale.pmText().toStdString();

  // The short pattern is hours and minutes with their separator; the long one may carry
  // words around the fields ("10時42分") and a time zone.
  const std::vector<Token> tokens = Tokenize(locale.timeFormat(QLocale::ShortFormat));
  int hour_index = -1;
  int minute_index = -1;
  int designator_index = -1;
  for (int i = 0; i < static_cast<int>(tokens.size()); ++i) {
    const QChar letter = tokens[i].letter;
    if ((letter == u'h' || letter == u'H') && hour_index < 0) hour_index = i;
    if (letter == u'm' && minute_index < 0) minute_index = i;
    if (letter == u'a' && designator_index < 0) designator_index = i;
  }
  if (hour_index >= 0) format.leading_zero_hour = tokens[hour_index].length >= 2;
  format.twelve_hour = designator_index >= 0;
  format.designator_first = format.twelve_hour && hour_index >= 0 && designator_index < hour_index;
  if (hour_index >= 0 && minute_index > hour_index) {
    QString separator;
    for (int i = hour_index + 1; i < minute_index; ++i) separator += tokens[i].literal;
    if (IsPunctuationSeparator(separator.trimmed())) {
      format.separator = separator.trimmed().toStdString();
    }
  }
  return format;
}

}  // namespace quillet
