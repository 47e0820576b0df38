#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

inline constexpr const char* kNoVersion = "0.0.0.0";

// Field `n` (from 1) of a dotted version text: the part after the (n-1)-th dot up to the
// next dot or the end; "" when the text has fewer than n-1 dots.
std::string VersionField(std::string_view version, int n);

// a*1e9 + b*1e6 + c*1e3 + d in 64-bit arithmetic, each field a signed 32-bit decimal
// (leading blanks and one sign accepted). Throws QuilletError "'<field>' is not a valid
// integer value" for an empty, non-decimal or out-of-range field.
std::int64_t VersionKey(std::string_view version);

// Cuts a body into lines at CR LF, lone CR or lone LF. `per_line` runs once per line.
std::vector<std::string> SplitLines(std::string_view body,
                                    const std::function<void()>& per_line = {});

// The latest version announced by the version page's lines: for each line containing
// "regupgradeversion", the text after its first "=" (the whole line without one), at most
// 254 characters, trimmed of blanks and control characters; the last match wins.
// "0.0.0.0" when no line matches.
std::string ScanLatestVersion(const std::vector<std::string>& lines);

}  // namespace quillet
