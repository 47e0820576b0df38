#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/windows_file_bytes.h"

namespace quillet {

// Writers for the Windows data of an installation, as Wine stores it: used by the tests
// and by the demo to lay out a Wine-style prefix. Each throws QuilletError naming the file
// when it cannot write. The files' bytes alone (windows_file_bytes.h) build for Windows
// too.

// Writes "<prefix>/user.reg" in Wine's text format, with the product's key
// "Software\MarnholdLabs\TobrinsQuillet\data" holding `values` as text values (escaped as
// Wine escapes them) among a few unrelated keys.
void WriteProductSettingsFile(const std::string& prefix,
                              const std::vector<std::pair<std::string, std::string>>& values);

// Creates "<prefix>/drive_c" and the drive link "<prefix>/dosdevices/c:" to it.
void MakeDriveC(const std::string& prefix);

}  // namespace quillet
