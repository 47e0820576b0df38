/*
 * Searches the text of a Wine registry file for one value in a single pass over its lines. A
 * bracketed line decides whether the wanted key is current; a value line is joined with its
 * continuations, its name is decoded and compared, and what follows the equals sign is turned into
 * a typed result. Key names, value names and quoted data share one escape decoder, which builds
 * UTF-8. Parsing works on views into the caller's text, and copies are made only for joined lines
 * and decoded results.
 */
#include "platform/wine_registry.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include "platform/text_compare.h"
#include "platform/utf16.h"

namespace quillet {
namespace {

constexpr std::string_view kHeader = "WINE REGISTRY Version 2";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Collects decoded text: raw bytes pass through (the file is UTF-8), escapes give UTF-16
// code units, which pair up into surrogates before they become UTF-8.
class TextBuilder {
 public:
  void Byte(char c) {
    Flush();
    out_.push_back(c);
  }
  // A high surrogate is held back until the next call, since only that shows whether its partner
  // follows. For d83d and then de00 the sum is 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, one
  // character of four UTF-8 bytes.
  void Unit(char16_t unit) {
    if (pending_high_ != 0 && unit >= 0xdc00 && unit <= 0xdfff) {
      AppendUtf8(out_, 0x10000 + ((pending_high_ - 0xd800) << 10) + (unit - 0xdc00));
      pending_high_ = 0;
      return;
    }
    Flush();
    if (unit >= 0xd800 && unit <= 0xdbff) {
      pending_high_ = unit;
    } else {
      AppendUtf8(out_, unit);
    }
  }
  std::string Take() {
    Flush();
    return std::move(out_);
  }

 private:
  void Flush() {
    // A high surrogate still waiting when anything but a low one arrives, or when the text ends,
    // has no partner and becomes U+FFFD.
    if (pending_high_ != 0) AppendUtf8(out_, 0xfffd);
    pending_high_ = 0;
  }
  std::string out_;
  char32_t pending_high_ = 0;
};

// Decodes an escaped string starting at `pos` up to the unescaped `terminator`, leaving
// `pos` just after it. False when the line ends first.
bool ParseEscaped(std::string_view line, std::size_t& pos, char terminator, std::string& out) {
  TextBuilder text;
  while (pos < line.size()) {
    char c = line[pos++];
    if (c == terminator) {
      out = text.Take();
      return true;
    }
    if (c != '\\') {
      text.Byte(c);
      continue;
    }
    if (pos >= line.size()) return false;
    c = line[pos++];
    switch (c) {
      case 'a': text.Byte('\a'); break;
      case 'b': text.Byte('\b'); break;
      case 'e': text.Byte('\x1b'); break;
      case 'f': text.Byte('\f'); break;
      case 'n': text.Byte('\n'); break;
      case 'r': text.Byte('\r'); break;
      case 't': text.Byte('\t'); break;
      case 'v': text.Byte('\v'); break;
      case 'x': {
        std::uint32_t unit = 0;
        int digits = 0;
        // At most four digits belong to the escape, so a fifth hex digit is ordinary text; fewer
        // are enough when another character follows, as in \xe9z.
        while (digits < 4 && pos < line.size() && HexDigit(line[pos]) >= 0) {
          unit = unit * 16 + static_cast<std::uint32_t>(HexDigit(line[pos++]));
          ++digits;
        }
        // Without a digit after it the x stands for itself, like other unknown escapes.
        if (digits == 0) {
          text.Byte('x');
        } else {
          text.Unit(static_cast<char16_t>(unit));
        }
        break;
      }
      default:
        if (c >= '0' && c <= '7') {
          std::uint32_t unit = static_cast<std::uint32_t>(c - '0');
          // The first digit is already in `unit`, so at most two more are taken: \101 goes 1, 8,
          // 65 and gives "A". The largest, \777, is 511 and fits a UTF-16 unit.
          for (int digits = 1; digits < 3 && pos < line.size() && line[pos] >= '0' &&
                               line[pos] <= '7';
               ++digits) {
            unit = unit * 8 + static_cast<std::uint32_t>(line[pos++] - '0');
          }
          text.Unit(static_cast<char16_t>(unit));
        } else {
          text.Byte(c);  // \\, \", \] and any other character stand for themselves
        }
    }
  }
  return false;
}

// Reads "(N):" where N is hexadecimal, as in "hex(7):" and "str(2):".
bool ParseTypeNumber(std::string_view& data, std::uint32_t& type) {
  if (data.empty() || data.front() != '(') return false;
  std::size_t close = data.find(')');
  // A closing bracket at index 1 means "()", which has no number.
  if (close == std::string_view::npos || close == 1) return false;
  auto [end, error] = std::from_chars(data.data() + 1, data.data() + close, type, 16);
  // from_chars stops quietly at the first character that is no hex digit, so the end is compared
  // as well: "(2z)" is refused rather than read as 2.
  if (error != std::errc() || end != data.data() + close) return false;
  data.remove_prefix(close + 1);
  if (data.empty() || data.front() != ':') return false;
  data.remove_prefix(1);
  return true;
}

// "xx,xx,..." with blanks allowed around the bytes (continuations are already joined).
bool ParseHexBytes(std::string_view data, std::vector<std::uint8_t>& bytes) {
  data = TrimRight(TrimLeft(data));
  while (!data.empty()) {
    if (data.size() < 2 || HexDigit(data[0]) < 0 || HexDigit(data[1]) < 0) return false;
    bytes.push_back(static_cast<std::uint8_t>(HexDigit(data[0]) * 16 + HexDigit(data[1])));
    data = TrimLeft(data.substr(2));
    if (data.empty()) break;
    if (data.front() != ',') return false;
    // A comma may be the last thing in the data: the rest is then empty and the loop ends, so
    // "01,02," gives two bytes. Empty data is valid too and gives none.
    data = TrimLeft(data.substr(1));
  }
  return true;
}

std::string UpToNul(std::string text) {
  std::size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

bool IsTextType(std::uint32_t type) { return type == 1 || type == 2; }  // SZ, EXPAND_SZ

std::string TypeName(std::string_view prefix, std::uint32_t type) {
  char digits[16];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, type, 16);
  (void)error;
  return std::string(prefix) + "(" + std::string(digits, end) + ")";
}

// The data after '=' on a value line; nullopt when it is malformed.
std::optional<RegistryValue> ParseData(std::string_view data) {
  RegistryValue value;
  // A plain quoted string carries no type in the file and counts as type 1; the "str(" and "hex"
  // forms replace this.
  std::uint32_t type = 1;
  bool typed_string = false;
  if (data.starts_with("str:")) {
    data.remove_prefix(4);
    typed_string = true;
  } else if (data.starts_with("str(")) {
    // The bracket stays in `data`, because ParseTypeNumber expects to start on it.
    data.remove_prefix(3);
    if (!ParseTypeNumber(data, type)) return std::nullopt;
    typed_string = true;
  }
  if (typed_string || data.starts_with('"')) {
    std::size_t pos = 1;
    std::string text;
    if (data.empty() || data.front() != '"' || !ParseEscaped(data, pos, '"', text)) {
      return std::nullopt;
    }
    value.is_text = IsTextType(type);
    if (value.is_text) {
      value.text = UpToNul(std::move(text));
    } else {
      value.type_name = TypeName("str", type);
    }
    return value;
  }
  if (data.starts_with("dword:")) {
    data = TrimRight(data.substr(6));
    std::uint32_t number = 0;
    // The number is parsed only to check the line: empty data, stray characters or more than 32
    // bits make it malformed. The result carries the type name, not the number.
    auto [end, error] = std::from_chars(data.data(), data.data() + data.size(), number, 16);
    if (error != std::errc() || end != data.data() + data.size()) return std::nullopt;
    value.type_name = "dword";
    return value;
  }
  if (data.starts_with("hex")) {
    data.remove_prefix(3);
    if (data.starts_with(':')) {
      data.remove_prefix(1);
      type = 3;  // REG_BINARY
      value.type_name = "hex";
    } else if (ParseTypeNumber(data, type)) {
      value.type_name = TypeName("hex", type);
    } else {
      return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    if (!ParseHexBytes(data, bytes)) return std::nullopt;
    if (IsTextType(type)) {
      // Text Wine could not write as a string (odd length, no terminator): UTF-16LE bytes.
      std::u16string units;
      // Two bytes make a unit, low byte first, so 41 00 is U+0041. The loop condition drops an odd
      // last byte, and a zero unit ends the text.
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0) break;
        units.push_back(unit);
      }
      value.is_text = true;
      value.type_name.clear();
      value.text = Utf16ToUtf8(units);
    }
    return value;
  }
  return std::nullopt;
}

// Splits the file into lines; a value line ending in '\' continues on the next line.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  bool Next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(pos_, end - pos_);
    // This may point one past the end of the text, which the check at the top allows for. A last
    // line without a line break is still returned, and a carriage return stays on the line for the
    // callers to trim.
    pos_ = end + 1;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<RegistryValue> FindRegistryValue(std::string_view file_text,
                                               std::string_view key_path,
                                               std::string_view value_name) {
  if (file_text.starts_with("\xef\xbb\xbf")) file_text.remove_prefix(3);
  LineReader lines(file_text);
  std::string_view line;
  if (!lines.Next(line) || TrimRight(line) != kHeader) return std::nullopt;
  // The default value is written as @ without quotes and its decoded name below stays empty, so
  // both spellings from the caller must become the empty name.
  if (value_name == "@") value_name = "";

  std::optional<RegistryValue> found;
  bool in_key = false;
  while (lines.Next(line)) {
    line = TrimLeft(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      std::size_t pos = 1;
      std::string name;
      // The file doubles the backslashes in key names, and decoding brings them back to the single
      // ones of `key_path`. Text after the closing bracket is not looked at. A key line that
      // cannot be decoded clears `in_key`, so the values below it are not credited to the key
      // before.
      in_key = ParseEscaped(line, pos, ']', name) && EqualsIgnoringAsciiCase(name, key_path);
      continue;
    }
    if (line.front() != '"' && line.front() != '@') continue;  // stray hex continuation

    // A value line: join its continuation lines first so they are never taken for lines
    // of their own.
    std::string joined;
    // Trimming first removes a carriage return, which would otherwise hide the backslash at the
    // end of the line.
    std::string_view full = TrimRight(line);
    if (full.ends_with('\\')) {
      joined.assign(full.substr(0, full.size() - 1));
      std::string_view more;
      // For example, a line ending in "hex:01,\" followed by "  02" becomes "hex:01,02". The
      // backslash is dropped from each part, and the first part without one ends the value.
      while (lines.Next(more)) {
        more = TrimRight(TrimLeft(more));
        bool again = more.ends_with('\\');
        joined.append(more.substr(0, more.size() - (again ? 1 : 0)));
        if (!again) break;
      }
      full = joined;
    }
    // Checked only after joining, so that the continuation lines of values in other keys are
    // consumed as well.
    if (!in_key) continue;

    std::string name;
    // Index 1 is just past the opening quote or the @, so for @ the rest of the line starts there
    // without any decoding.
    std::size_t pos = 1;
    if (full.front() == '"') {
      if (!ParseEscaped(full, pos, '"', name)) continue;
    }
    if (!EqualsIgnoringAsciiCase(name, value_name)) continue;
    std::string_view rest = TrimLeft(full.substr(pos));
    if (rest.empty() || rest.front() != '=') continue;
    std::optional<RegistryValue> value = ParseData(TrimLeft(rest.substr(1)));
    // The search goes on after a match, so a later line replaces an earlier one. A malformed line
    // leaves the earlier result in place.
    if (value) found = std::move(value);
  }
  return found;
}

}  // namespace quillet
