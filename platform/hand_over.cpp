/*
 * Carries product settings between two updater processes as text: a fixed first line, then one
 * "name=value" line per setting. CollectHandOver fills the map, HandOverText writes it out and
 * WriteHandOver stores it; ParseHandOver rebuilds the map and HandedOverSettings answers reads
 * from one. Escaped and ParseHandOver depend on each other, since lines are split at raw newlines,
 * which Escaped keeps out of values.
 */
#include "platform/hand_over.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/file.h"
#include "platform/quillet_error.h"
#include "platform/text_compare.h"

namespace quillet {

namespace {

// Only the same program reads it, so an older form needs no reading: the version is the
// one whose current folder the updater no longer hands over.
constexpr std::string_view kFirstLine = "quillet-updater-hand-over 2";

// Values may hold any byte: '%', CR, LF and NUL are written as %XX.
std::string Escaped(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '%' || c == '\r' || c == '\n' || c == '\0') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// Takes upper-case digits only, as Escaped writes them, so "%0a" is refused.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescaped(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out += value[i];
      continue;
    }
    // Two digits must follow: in "ab%4" i is 2 and i + 2 equals the size 4, so it is refused,
    // while "%0A" passes with 2 < 3.
    if (i + 2 >= value.size()) return std::nullopt;
    const int high = HexDigit(value[i + 1]);
    const int low = HexDigit(value[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

[[noreturn]] void Refuse(std::string_view why) {
  throw QuilletError("The settings handed over are damaged: " + std::string(why));
}

bool IsHandedOverSetting(std::string_view name) {
  return std::find(kHandedOverSettings.begin(), kHandedOverSettings.end(), name) !=
         kHandedOverSettings.end();
}

}  // namespace

HandOver CollectHandOver(ProductSettings& settings) {
  HandOver hand_over;
  for (std::string_view name : kHandedOverSettings) {
    hand_over.settings.emplace(name, settings.ReadText(name));
  }
  return hand_over;
}

std::string HandOverText(const HandOver& hand_over) {
  std::string text(kFirstLine);
  text += '\n';
  for (const auto& [name, value] : hand_over.settings) {
    text += name + "=" + Escaped(value) + "\n";
  }
  return text;
}

HandOver ParseHandOver(std::string_view text) {
  if (text.size() > kMaxHandOverBytes) Refuse("it is too long");
  HandOver hand_over;
  bool first = true;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // HandOverText ends the last line with a newline too, so a remainder without one was cut
    // mid-line.
    if (end == std::string_view::npos) Refuse("its last line is cut off");
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (first) {
      if (line != kFirstLine) Refuse("it is not a hand-over of this program");
      first = false;
      continue;
    }
    // Splits at the first '=', because Escaped leaves that sign alone: "proxyPass=a=b" gives the
    // value "a=b".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) Refuse("a line has no value");
    const std::string_view name = line.substr(0, equals);
    const std::optional<std::string> value = Unescaped(line.substr(equals + 1));
    if (!value) Refuse("a value is badly written");
    if (!IsHandedOverSetting(name)) {
      Refuse("it names an unknown setting");
    } else if (!hand_over.settings.emplace(name, *value).second) {
      Refuse("a setting is named twice");
    }
  }
  if (first) Refuse("it is empty");
  return hand_over;
}

void WriteHandOver(const std::string& path, const HandOver& hand_over) {
  const std::string text = HandOverText(hand_over);
  // Opened outside the try: if this throws, whatever stands at the path was not made here and must
  // not be removed.
  File file = File::Open(path, FileMode::kCreateNew, "Cannot create");
  try {
    file.Write(text.data(), text.size());
    file.Close();
  } catch (const QuilletError&) {
    RemoveFile(path);
    throw;
  }
}

std::string HandedOverSettings::ReadText(std::string_view value_name) {
  // Scans instead of using find, whose ordering is case-sensitive; an absent setting reads as "",
  // just like an empty one.
  for (const auto& [name, value] : settings_) {
    if (EqualsIgnoringAsciiCase(name, value_name)) return value;
  }
  return "";
}

}  // namespace quillet
