#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet {

// Writers for the Windows data of an installation, as Wine and Windows store it: used by
// the tests and by the demo to lay out a Wine-style prefix. Each throws QuilletError
// naming the file when it cannot write.

// Writes "<prefix>/user.reg" in Wine's text format, with the product's key
// "Software\MarnholdLabs\TobrinsQuillet\data" holding `values` as text values (escaped as
// Wine escapes them) among a few unrelated keys.
void WriteProductSettingsFile(const std::string& prefix,
                              const std::vector<std::pair<std::string, std::string>>& values);

// Creates "<prefix>/drive_c" and the drive link "<prefix>/dosdevices/c:" to it.
void MakeDriveC(const std::string& prefix);

// The bytes of a ".lnk" shortcut whose local target path is `dos_target`.
std::string MakeShortcutBytes(std::string_view dos_target);

// The bytes of a small PE file (PE32, or PE32+ when `pe32_plus`) whose version resource
// carries the FileVersion text `file_version` under one translation; no version
// resource at all when `file_version` is nullopt.
std::string MakePeWithVersion(std::optional<std::string> file_version, bool pe32_plus = false);

}  // namespace quillet
