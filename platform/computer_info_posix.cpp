// Computer information from the files Linux publishes: os-release, /proc and the
// firmware (DMI) tables in sysfs. Anything missing or malformed is left empty or 0.

#include <sys/utsname.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "platform/computer_info.h"

namespace quillet {
namespace {

// Files here are small; the cap keeps a strange one (or a device) from being slurped.
constexpr std::size_t kMaxFileSize = 1 << 20;

// A file that cannot be opened gives "", the same as an empty one, so callers have a single case
// to handle.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::string text;
  char buffer[4096];
  // The test is on the count, not on the stream's state, because the last short read sets the fail
  // bit yet still delivers bytes. 256 full pieces of 4096 bytes reach the cap, so the text ends at
  // 1 MiB at the latest.
  while (text.size() < kMaxFileSize && in.read(buffer, sizeof buffer).gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  return text;
}

// The result is a view into the caller's text, which must outlive it.
std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Calls `line_handler` for each line of `text`.
template <typename Handler>
void ForEachLine(std::string_view text, Handler&& line_handler) {
  // The handler returns false to stop early. A final line break yields no extra empty line, while
  // empty lines in between are passed on.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (!line_handler(text.substr(0, end))) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// An os-release value: shell-style, optionally in single or double quotes, with
// backslash escapes inside double quotes.
std::string UnquoteOsReleaseValue(std::string_view value) {
  value = Trim(value);
  // The size test keeps a lone quote character from counting as both the opening and the closing
  // one.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      text += value[i];
    }
    return text;
  }
  return std::string(value);
}

std::string OsName(const std::string& root) {
  std::string text = ReadSmallFile(root + "/etc/os-release");
  if (text.empty()) text = ReadSmallFile(root + "/usr/lib/os-release");
  std::string pretty_name;
  std::string name;
  ForEachLine(text, [&](std::string_view line) {
    line = Trim(line);
    const std::size_t equals = line.find('=');
    // front() is reached only when an equals sign was found, so the line cannot be empty there.
    if (equals == std::string_view::npos || line.front() == '#') return true;
    const std::string_view key = line.substr(0, equals);
    if (key == "PRETTY_NAME") pretty_name = UnquoteOsReleaseValue(line.substr(equals + 1));
    if (key == "NAME") name = UnquoteOsReleaseValue(line.substr(equals + 1));
    return true;
  });
  // Both keys are collected in one pass because either may come first; where a key is repeated,
  // its last line wins.
  return pretty_name.empty() ? name : pretty_name;
}

std::string KernelRelease(const std::string& root) {
  std::string release(Trim(ReadSmallFile(root + "/proc/sys/kernel/osrelease")));
  // uname describes the running kernel, so it is asked only for the real root; below a test root
  // the release stays empty.
  if (release.empty() && root.empty()) {
    struct utsname names;
    if (uname(&names) == 0) release = names.release;
  }
  return release;
}

// from_chars skips no leading blanks, hence the trim. Text after the number is ignored: "12 x"
// reads as 12.
template <typename Number>
std::optional<Number> ParseNumber(std::string_view text) {
  text = Trim(text);
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// "key<blanks>: value" lines of /proc/cpuinfo and /proc/meminfo.
std::optional<std::string_view> ValueOf(std::string_view line, std::string_view key) {
  // Cuts at the first colon, so a value may hold colons itself. The key must match whole, apart
  // from blanks around it.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || Trim(line.substr(0, colon)) != key) return std::nullopt;
  return Trim(line.substr(colon + 1));
}

void ReadCpu(const std::string& root, ComputerInfo& info) {
  const std::string text = ReadSmallFile(root + "/proc/cpuinfo");
  // The first processor speaks for all of them.
  bool seen_processor = false;
  ForEachLine(text, [&](std::string_view line) {
    if (ValueOf(line, "processor")) {
      // The second "processor" line ends the reading, so later blocks cannot fill in what the
      // first one left out.
      if (seen_processor) return false;
      seen_processor = true;
    }
    if (auto value = ValueOf(line, "vendor_id"); value && info.cpu_vendor.empty()) {
      info.cpu_vendor = std::string(*value);
    }
    if (auto value = ValueOf(line, "model name"); value && info.cpu_name.empty()) {
      info.cpu_name = std::string(*value);
    }
    if (auto value = ValueOf(line, "cpu MHz"); value && info.cpu_mhz == 0) {
      // from_chars also reads "inf" and "nan" as doubles; the bounds refuse both before llround,
      // which has no meaningful result for them. 2399.998 becomes 2400.
      if (auto mhz = ParseNumber<double>(*value); mhz && *mhz > 0 && *mhz < 1e6) {
        info.cpu_mhz = std::llround(*mhz);
      }
    }
    return true;
  });
  if (info.cpu_mhz == 0) {
    // Processors whose cpuinfo has no clock (ARM, for one) publish it through cpufreq.
    if (auto khz = ParseNumber<std::int64_t>(ReadSmallFile(
            root + "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"));
        khz && *khz > 0) {
      // Kilohertz to the nearest megahertz: 2399999 gives 2400, where plain division would give
      // 2399.
      info.cpu_mhz = (*khz + 500) / 1000;
    }
  }
}

std::uint64_t TotalMemory(const std::string& root) {
  std::uint64_t bytes = 0;
  ForEachLine(ReadSmallFile(root + "/proc/meminfo"), [&](std::string_view line) {
    auto value = ValueOf(line, "MemTotal");
    if (!value) return true;
    std::string_view number = *value;
    const bool kilobytes = number.size() > 3 && number.substr(number.size() - 3) == " kB";
    if (kilobytes) number.remove_suffix(3);
    // Below 2^53 the multiplication by 1024 stays under 2^63 and cannot overflow. "2048 kB" gives
    // 2097152; a number without the unit is taken as bytes.
    if (auto amount = ParseNumber<std::uint64_t>(number);
        amount && *amount < (std::uint64_t{1} << 53)) {
      bytes = kilobytes ? *amount * 1024 : *amount;
    }
    // The first MemTotal line ends the search even when its number could not be read, which leaves
    // 0.
    return false;
  });
  return bytes;
}

// The firmware writes its date as MM/DD/YYYY.
void ReadBiosDate(std::string_view text, ComputerInfo& info) {
  text = Trim(text);
  if (text.size() != 10 || text[2] != '/' || text[5] != '/') return;
  // Unlike ParseNumber, this demands that the number fill the whole piece, so "1x" is refused
  // rather than read as 1.
  auto whole = [](std::string_view digits) -> std::optional<int> {
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
  };
  const auto month = whole(text.substr(0, 2));
  const auto day = whole(text.substr(3, 2));
  const auto year = whole(text.substr(6, 4));
  // All three parts are checked before any is stored, so the date is either complete or left at 0.
  if (!month || !day || !year || *month < 1 || *month > 12 || *day < 1 || *day > 31 ||
      *year < 1900) {
    return;
  }
  info.bios_year = *year;
  info.bios_month = *month;
  info.bios_day = *day;
}

}  // namespace

// Each source is read on its own, so a missing file leaves only its own fields empty.
ComputerInfo ReadComputerInfoUnder(const std::string& root) {
  ComputerInfo info;
  info.os_name = OsName(root);
  info.service_pack = KernelRelease(root);
  ReadCpu(root, info);
  info.total_memory = TotalMemory(root);
  const std::string dmi = root + "/sys/class/dmi/id/";
  info.bios_name = std::string(Trim(ReadSmallFile(dmi + "bios_vendor")));
  info.bios_extended = std::string(Trim(ReadSmallFile(dmi + "bios_version")));
  ReadBiosDate(ReadSmallFile(dmi + "bios_date"), info);
  return info;
}

// With an empty root the paths start at "/", and KernelRelease may fall back on uname.
ComputerInfo ReadComputerInfo() { return ReadComputerInfoUnder(""); }

}  // namespace quillet
