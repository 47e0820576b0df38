/*
 * Turns the text of a version page into a version that can be compared as one number. SplitLines
 * cuts the page into lines, ScanLatestVersion picks the announced version from them, and
 * VersionKey reads the first four fields of such a text through VersionField into a 64-bit key.
 * The functions share no state. The scan does not check the number format, so malformed text only
 * shows up as the QuilletError that VersionKey throws.
 */
#include "upgrade/version_text.h"

#include <charconv>
#include <limits>

#include "platform/quillet_error.h"

namespace quillet {

namespace {

constexpr std::string_view kVersionMarker = "regupgradeversion";
constexpr std::size_t kMaxVersionLength = 254;

// A signed 32-bit decimal: leading blanks, at most one sign, then digits only.
std::int32_t ParseVersionNumber(std::string_view field) {
  auto fail = [field]() -> std::int32_t {
    throw QuilletError("'" + std::string(field) + "' is not a valid integer value");
  };
  std::string_view rest = field;
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // from_chars on an unsigned type takes digits only, so a second sign fails here.
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), magnitude);
  // A number too big for 64 bits sets error, and a trailing character, even a blank, leaves end
  // short of the field's end.
  if (rest.empty() || error != std::errc() || end != rest.data() + rest.size()) return fail();
  constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int32_t>::max();
  // The negative range reaches one further: "-2147483648" passes, "2147483648" fails.
  if (magnitude > kMaxPositive + (negative ? 1 : 0)) return fail();
  auto value = static_cast<std::int64_t>(magnitude);
  return static_cast<std::int32_t>(negative ? -value : value);
}

bool IsBlankOrControl(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7F;
}

}  // namespace

std::string VersionField(std::string_view version, int n) {
  if (n < 1) return {};
  std::size_t start = 0;
  for (int dots = 0; dots < n - 1; ++dots) {
    std::size_t dot = version.find('.', start);
    // For "1.2" and n = 3 the second search finds no dot; the empty result makes
    // ParseVersionNumber throw.
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
  std::size_t end = version.find('.', start);
  return std::string(version.substr(start, end == std::string_view::npos ? end : end - start));
}

std::int64_t VersionKey(std::string_view version) {
  std::int64_t key = 0;
  for (int n = 1; n <= 4; ++n) {
    key = key * 1000 + ParseVersionNumber(VersionField(version, n));
  }
  return key;
}

std::vector<std::string> SplitLines(std::string_view body, const std::function<void()>& per_line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A break at the very end adds no empty last line, while "a\n\nb" gives "a", "" and "b".
  while (start < body.size()) {
    std::size_t end = body.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = body.size();
    lines.emplace_back(body.substr(start, end - start));
    if (per_line) per_line();
    start = end;
    if (start < body.size()) {
      // CR LF is one break; a lone CR or LF is one too.
      start += (body[start] == '\r' && start + 1 < body.size() && body[start + 1] == '\n') ? 2 : 1;
    }
  }
  return lines;
}

std::string ScanLatestVersion(const std::vector<std::string>& lines) {
  std::string latest = kNoVersion;
  for (const std::string& line : lines) {
    if (line.find(kVersionMarker) == std::string::npos) continue;
    std::string_view value = line;
    std::size_t equals = value.find('=');
    if (equals != std::string_view::npos) value.remove_prefix(equals + 1);
    // Cut before trimming, so leading blanks count towards the limit.
    value = value.substr(0, kMaxVersionLength);
    while (!value.empty() && IsBlankOrControl(value.front())) value.remove_prefix(1);
    while (!value.empty() && IsBlankOrControl(value.back())) value.remove_suffix(1);
    // A later match replaces an earlier one even when its value is empty.
    latest = std::string(value);
  }
  return latest;
}

}  // namespace quillet
