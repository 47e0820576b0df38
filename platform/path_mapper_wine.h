#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/path_mapper.h"

namespace quillet {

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
