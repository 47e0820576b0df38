/*
 * Forms the range request for resuming a body at a stored offset and judges whether the answer
 * continues it. The validator of an earlier response guards the range; the status and
 * Content-Range that come back decide, an empty refusal meaning the bytes may be appended.
 */
#include "platform/http_resume.h"

#include <charconv>

namespace quillet {

namespace {

// The decimal number making up all of `text`.
bool ParseNumber(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  // A value too big for 64 bits sets error, and trailing characters leave end short; both fail.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string ResumeValidator(std::string_view etag, std::string_view last_modified) {
  // If-Range needs a strong validator, so a weak ETag gives way to the date, which may be empty.
  if (!etag.empty() && !etag.starts_with("W/")) return std::string(etag);
  return std::string(last_modified);
}

std::string RangeFrom(std::uint64_t offset) { return "bytes=" + std::to_string(offset) + "-"; }

bool IsRestFrom(std::string_view content_range, std::uint64_t offset) {
  constexpr std::string_view kUnit = "bytes ";
  if (!content_range.starts_with(kUnit)) return false;
  content_range.remove_prefix(kUnit.size());
  const std::size_t dash = content_range.find('-');
  const std::size_t slash = content_range.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return false;
  }
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  if (!ParseNumber(content_range.substr(0, dash), first) ||
      !ParseNumber(content_range.substr(dash + 1, slash - dash - 1), last) || first != offset ||
      last < first) {
    return false;
  }
  const std::string_view complete = content_range.substr(slash + 1);
  // With the total unknown, the end cannot be checked.
  if (complete == "*") return true;
  std::uint64_t length = 0;
  // Range ends are inclusive: from offset 100, "bytes 100-199/200" passes, "bytes 100-149/200"
  // stops short and fails.
  return ParseNumber(complete, length) && last + 1 == length;
}

std::string ResumeRefusal(int status, std::string_view content_range, std::uint64_t offset) {
  if (status == 206) {
    return IsRestFrom(content_range, offset)
               ? std::string()
               : "the server sent other bytes than the rest of the document (" +
                     std::string(content_range) + ")";
  }
  // Reached by a 200, for instance, when If-Range no longer matches.
  return "the server sent the whole document again";
}

}  // namespace quillet
