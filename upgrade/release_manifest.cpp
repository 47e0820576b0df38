/*
 * Reads the release lines out of a version page into a ReleaseManifest and writes one back as
 * lines in the same format. ParseReleaseManifest sends each line, by its key, to a small strict
 * parser, and one failure anywhere rejects the whole page. The same helpers serve the checks
 * offered to other code, so a name or version that passes there also parses here. Nothing here
 * looks at signatures or the clock: AcceptReleasePage checks the signature before parsing and the
 * expiry and sequence after. No state is kept between calls.
 */
#include "upgrade/release_manifest.h"

#include <charconv>
#include <utility>

namespace quillet {

namespace {

// Each key ends in its "=", so starts_with matches the whole key and what follows is the value.
constexpr std::string_view kSequenceKey = "quillet-release-sequence=";
constexpr std::string_view kExpiresKey = "quillet-release-expires=";
constexpr std::string_view kFileKey = "quillet-release-file=";
// Not a prefix of any key above, nor one of them a prefix of it: older parsers test each
// line with starts_with.
constexpr std::string_view kNewFileKey = "quillet-release-new-file=";
// Likewise.
constexpr std::string_view kUpdaterKey = "quillet-release-updater=";

// A whole number of exactly the digits in `text`, nothing else.
template <typename Number>
std::optional<Number> ParseDigits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // from_chars would take a leading minus for a signed type and stop quietly at the first other
  // character; this loop refuses both. Leading zeros pass, as dates need: "06" gives 6.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // With only digits left, what can still fail is the range: 18446744073709551616 does not fit 64
  // bits and gives nullopt, not a wrapped value.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Sha256Digest> ParseSha256Hex(std::string_view text) {
  Sha256Digest digest{};
  // Two characters per byte, checked first so that the indexing below stays inside the text.
  if (text.size() != digest.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The first character is the high half: "a7" gives 10 * 16 + 7 = 167.
    digest[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return digest;
}

bool HasBlankOrControl(std::string_view text) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would count as control characters
    // without the cast; with it, UTF-8 names pass.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return true;
  }
  return false;
}

// "<path> <size> <sha256>": a path without blanks or control characters.
std::optional<std::pair<std::string, ReleaseFile>> ParseFileLine(std::string_view text) {
  const std::size_t first = text.find(' ');
  // In "updates/a.ptc 12 <hash>" the blanks are at 13 and 16, so the size is the 2 characters from
  // 14. Without a first blank, `second` is npos too. A doubled blank leaves the size empty, and a
  // further field ends up in the hash text; both are refused below.
  const std::size_t second = first == std::string_view::npos ? first : text.find(' ', first + 1);
  if (first == 0 || second == std::string_view::npos) return std::nullopt;
  const std::string_view path = text.substr(0, first);
  if (HasBlankOrControl(path)) return std::nullopt;
  const std::optional<std::uint64_t> size =
      ParseDigits<std::uint64_t>(text.substr(first + 1, second - first - 1));
  const std::optional<Sha256Digest> sha256 = ParseSha256Hex(text.substr(second + 1));
  if (!size || !sha256) return std::nullopt;
  return std::pair{std::string(path), ReleaseFile{*size, *sha256}};
}

std::optional<std::pair<std::string, ReleaseFile>> ParseNewFileLine(std::string_view text) {
  auto file = ParseFileLine(text);
  if (!file || !IsListableNewFileName(file->first)) return std::nullopt;
  return file;
}

std::string FileLine(std::string_view key, const std::string& name, const ReleaseFile& file) {
  return std::string(key) + name + " " + std::to_string(file.size) + " " + Sha256Hex(file.sha256);
}

}  // namespace

const ReleaseFile* ReleaseManifest::Find(std::string_view path) const {
  // The map compares std::string keys only, hence the copy. The pointer returned leads into the
  // manifest and is good only while that entry exists.
  const auto it = files.find(std::string(path));
  return it == files.end() ? nullptr : &it->second;
}

const ReleaseFile* ReleaseManifest::FindNewFile(std::string_view name) const {
  const auto it = new_files.find(std::string(name));
  return it == new_files.end() ? nullptr : &it->second;
}

std::optional<ReleaseManifest> ParseReleaseManifest(const std::vector<std::string>& lines) {
  ReleaseManifest manifest;
  bool has_sequence = false;
  bool has_expiry = false;
  for (const std::string& line_text : lines) {
    const std::string_view line = line_text;
    // The version is read from every line that mentions its keyword, release lines
    // included: one that did would announce a version of its own.
    if (IsReleaseManifestLine(line) && line.find("regupgradeversion") != std::string_view::npos) {
      return std::nullopt;
    }
    if (line.starts_with(kSequenceKey)) {
      const auto sequence = ParseDigits<std::uint64_t>(line.substr(kSequenceKey.size()));
      // A separate flag marks the line as seen, because 0 is a valid sequence and cannot stand for
      // "none yet".
      if (!sequence || has_sequence) return std::nullopt;
      manifest.sequence = *sequence;
      has_sequence = true;
    } else if (line.starts_with(kExpiresKey)) {
      const auto expires = ParseUtcTime(line.substr(kExpiresKey.size()));
      if (!expires || has_expiry) return std::nullopt;
      manifest.expires = *expires;
      has_expiry = true;
    } else if (line.starts_with(kFileKey)) {
      auto file = ParseFileLine(line.substr(kFileKey.size()));
      // insert reports false for a path already present, so a second line for it rejects the page
      // even when size and hash agree.
      if (!file || !manifest.files.insert(std::move(*file)).second) return std::nullopt;
    } else if (line.starts_with(kNewFileKey)) {
      auto file = ParseNewFileLine(line.substr(kNewFileKey.size()));
      if (!file || !manifest.new_files.insert(std::move(*file)).second) return std::nullopt;
    } else if (line.starts_with(kUpdaterKey)) {
      const std::string_view version = line.substr(kUpdaterKey.size());
      if (!IsUpdaterVersionText(version) || manifest.updater_version) return std::nullopt;
      manifest.updater_version = std::string(version);
    }
  }
  // New-file lines and the updater line may be absent; these three may not.
  if (!has_sequence || !has_expiry || manifest.files.empty()) return std::nullopt;
  return manifest;
}

bool IsReleaseManifestLine(std::string_view line) {
  // A key added to the parser belongs here too, or its lines would escape the version keyword
  // check there.
  return line.starts_with(kSequenceKey) || line.starts_with(kExpiresKey) ||
         line.starts_with(kFileKey) || line.starts_with(kNewFileKey) ||
         line.starts_with(kUpdaterKey);
}

bool IsUpdaterVersionText(std::string_view version) {
  int fields = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = version.find('.', start);
    const std::string_view field =
        version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Each field as a version resource holds it: 16 bits.
    const std::optional<unsigned> value = field.size() > 5 ? std::nullopt : ParseDigits<unsigned>(field);
    if (!value || *value > 0xFFFF) return false;
    ++fields;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // "2.1.0" stops at three fields, and "2.1.0.0." fails earlier on its empty fifth. VersionFields
  // relies on this result when it reads four numbers without checking for errors.
  return fields == 4;
}

bool IsListableNewFileName(std::string_view name) {
  // A product file lies beside the product: a folder part in its name would name
  // something the release never makes.
  return !name.empty() && !HasBlankOrControl(name) &&
         name.find_first_of("/\\") == std::string_view::npos &&
         name.find("regupgradeversion") == std::string_view::npos;
}

std::vector<std::string> ReleaseManifestLines(const ReleaseManifest& manifest) {
  std::vector<std::string> lines;
  lines.push_back(std::string(kSequenceKey) + std::to_string(manifest.sequence));
  lines.push_back(std::string(kExpiresKey) + FormatUtcTime(manifest.expires));
  // The map iterates in key order, so equal manifests give the same lines.
  for (const auto& [path, file] : manifest.files) lines.push_back(FileLine(kFileKey, path, file));
  for (const auto& [name, file] : manifest.new_files) {
    lines.push_back(FileLine(kNewFileKey, name, file));
  }
  if (manifest.updater_version) {
    lines.push_back(std::string(kUpdaterKey) + *manifest.updater_version);
  }
  return lines;
}

std::string FormatUtcTime(std::chrono::sys_seconds time) {
  // floor, unlike a truncating cast, also rounds times before 1970 down to their own day, keeping
  // the clock part from going negative.
  const std::chrono::sys_days day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(time - day);
  const auto padded = [](long long value, std::size_t width) {
    std::string digits = std::to_string(value);
    // The size is compared before subtracting, as the unsigned difference would wrap for text
    // longer than `width`.
    return std::string(digits.size() < width ? width - digits.size() : 0, '0') + digits;
  };
  return padded(static_cast<int>(date.year()), 4) + "-" +
         padded(static_cast<unsigned>(date.month()), 2) + "-" +
         padded(static_cast<unsigned>(date.day()), 2) + "T" + padded(clock.hours().count(), 2) +
         ":" + padded(clock.minutes().count(), 2) + ":" + padded(clock.seconds().count(), 2) + "Z";
}

std::optional<std::chrono::sys_seconds> ParseUtcTime(std::string_view text) {
  // YYYY-MM-DD, then optionally THH:MM:SSZ.
  if (text.size() != 10 && text.size() != 20) return std::nullopt;
  // The length is known to be 10 or 20 here, which makes the fixed positions valid.
  if (text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto year = ParseDigits<int>(text.substr(0, 4));
  const auto month = ParseDigits<unsigned>(text.substr(5, 2));
  const auto day = ParseDigits<unsigned>(text.substr(8, 2));
  if (!year || !month || !day) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(*month),
                                         std::chrono::day(*day)};
  // Refuses days the calendar lacks, such as 2027-02-30, which the conversion below would turn
  // into 2 March.
  if (!date.ok()) return std::nullopt;
  std::chrono::sys_seconds time{std::chrono::sys_days(date)};
  // As an expiry, a date alone ends the page's validity when that day begins, not when it ends.
  if (text.size() == 10) return time;
  if (text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != 'Z') return std::nullopt;
  const auto hours = ParseDigits<int>(text.substr(11, 2));
  const auto minutes = ParseDigits<int>(text.substr(14, 2));
  const auto seconds = ParseDigits<int>(text.substr(17, 2));
  // A leap second written as 60 is refused.
  if (!hours || !minutes || !seconds || *hours > 23 || *minutes > 59 || *seconds > 59) {
    return std::nullopt;
  }
  return time + std::chrono::hours(*hours) + std::chrono::minutes(*minutes) +
         std::chrono::seconds(*seconds);
}

std::string Sha256Hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (std::uint8_t byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

}  // namespace quillet
