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

// The mapping of a Wine prefix: drives through "<prefix>/dosdevices/<letter>:", each
// component matched case-insensitively where its exact case does not exist.
class WinePathMapper : public PathMapper {
 public:
  explicit WinePathMapper(std::string prefix_root);
  std::optional<std::string> ToNativePath(std::string_view path) override;
  std::string CommonStartMenuFolder() override;

 private:
  std::string prefix_root_;
};

// The Wine prefix this user's product lives in: $WINEPREFIX, else "~/.wine".
std::string WinePrefixRoot();

// The user's temporary folder ($TMPDIR, else "/tmp"), ending in the separator.
std::string TempFolder();

}  // namespace quillet
