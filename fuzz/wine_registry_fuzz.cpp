// Feeds arbitrary text to the Wine registry reader, both as it is and behind a valid
// header so that the line parser is reached.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/wine_registry.h"

namespace {

void Check(std::string_view text) {
  static constexpr std::string_view kNames[] = {"regpath", "", "@", "proxyPass"};
  for (std::string_view name : kNames) {
    auto value = quillet::FindRegistryValue(text, "Software\\MarnholdLabs\\TobrinsQuillet\\data",
                                            name);
    // Text values end at their first NUL; other types always say which type they are.
    if (value && value->is_text && value->text.find('\0') != std::string::npos) std::abort();
    if (value && !value->is_text && value->type_name.empty()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Check(text);
  std::string with_header = "WINE REGISTRY Version 2\n[Software\\\\MarnholdLabs\\\\TobrinsQuillet\\\\data] 1\n";
  with_header.append(text);
  Check(with_header);
  return 0;
}
