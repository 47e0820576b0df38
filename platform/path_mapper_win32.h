#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/path_mapper.h"

namespace quillet {

// On Windows the product's paths are this system's own: nothing to map.
class Win32PathMapper : public PathMapper {
 public:
  // An absolute path as the system spells it in full; a bare or relative name is taken
  // relative to the process's current folder. nullopt for empty text.
  std::optional<std::string> ToNativePath(std::string_view path) override;
  std::string CommonStartMenuFolder() override;
};

// The user's temporary folder as the system reports it, ending in the separator, however
// long its name; "" when the system names none.
std::string Win32TempFolder();

// The system's own temporary folder ("C:\\Windows\\Temp\\"), where a standard user may
// make files but not rename or remove those of an administrator; "" when unknown.
std::string Win32SystemTempFolder();

}  // namespace quillet
