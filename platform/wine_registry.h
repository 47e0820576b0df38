#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// A value found in a Wine registry file.
struct RegistryValue {
  // True for the text types (REG_SZ and REG_EXPAND_SZ, written plain, as "str:",
  // "str(2):" or as "hex(1):"/"hex(2):" bytes); `text` is then the value up to its first
  // NUL, in UTF-8.
  bool is_text = false;
  std::string text;
  // How the file spells the type for any other value ("dword", "hex", "hex(7)",
  // "str(7)"), for error messages.
  std::string type_name;
};

// Looks up `value_name` ("" or "@" for the default value) under `key_path` (single
// backslashes, relative to the file's root, e.g. "Software\Wine") in the text of a Wine
// registry file ("user.reg", "system.reg"). Key and value names compare without regard to
// ASCII case. Text that is not a version 2 registry file, a missing key, a missing value
// and a malformed value line all give nullopt; when a value appears more than once the
// last one counts, as when Wine loads the file. Never reads outside `file_text`.
std::optional<RegistryValue> FindRegistryValue(std::string_view file_text,
                                               std::string_view key_path,
                                               std::string_view value_name);

}  // namespace quillet
