#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// The bytes of Windows files for tests and the demo, made the same on every system.

// The bytes of a ".lnk" shortcut whose local target path is `dos_target`.
std::string MakeShortcutBytes(std::string_view dos_target);

// The bytes of a small PE file (PE32, or PE32+ when `pe32_plus`) whose version resource
// carries the FileVersion text `file_version` under one translation; no version
// resource at all when `file_version` is nullopt.
std::string MakePeWithVersion(std::optional<std::string> file_version, bool pe32_plus = false);

}  // namespace quillet
