// Feeds arbitrary bytes to the reading of the version page, as the Install command does
// it: cut into lines, scanned for the announced version, whose key is then computed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/quillet_error.h"
#include "upgrade/version_text.h"

namespace {

bool IsBlankOrControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7F;
}

// The body with every CR LF and lone CR turned into LF and one final break dropped: what
// the lines must give when joined with LF again.
std::string Rejoined(std::string_view body) {
  std::string text;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r') {
      if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
      text += '\n';
    } else {
      text += body[i];
    }
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  std::size_t per_line_calls = 0;
  const std::vector<std::string> lines =
      quillet::SplitLines(body, [&per_line_calls] { ++per_line_calls; });
  if (per_line_calls != lines.size()) std::abort();
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find_first_of("\r\n") != std::string::npos) std::abort();
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  if (joined != Rejoined(body)) std::abort();

  const std::string latest = quillet::ScanLatestVersion(lines);
  // At most 254 characters of one line, trimmed, or the "none found" text.
  if (latest.size() > 254) std::abort();
  if (!latest.empty() && (IsBlankOrControl(latest.front()) || IsBlankOrControl(latest.back()))) {
    std::abort();
  }
  if (latest != quillet::kNoVersion && body.find(latest) == std::string_view::npos) std::abort();
  try {
    quillet::VersionKey(latest);
  } catch (const quillet::QuilletError&) {
    // Not a version: the command ends with this error, which is expected here.
  }
  return 0;
}
