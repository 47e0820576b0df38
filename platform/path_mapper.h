#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// Turns the Windows paths the product stores (registry values, shortcut targets) into
// paths this process can open, and names the system folders the updater searches.
class PathMapper {
 public:
  virtual ~PathMapper() = default;

  // A DOS path ("C:\Program Files\x.exe") as a native absolute path. A path that is
  // already native and absolute passes unchanged; a bare or relative name is taken
  // relative to the process's current folder. nullopt when the path cannot designate a
  // file here (unmapped drive, UNC path, empty text).
  virtual std::optional<std::string> ToNativePath(std::string_view path) = 0;

  // The all-users Start Menu folder, native, ending in the separator.
  virtual std::string CommonStartMenuFolder() = 0;
};

}  // namespace quillet
