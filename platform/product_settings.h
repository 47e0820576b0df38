#pragma once

#include <string>
#include <string_view>

namespace quillet {

// The product's own settings (HKEY_CURRENT_USER "Software\MarnholdLabs\TobrinsQuillet\data"),
// written by the product and only read here. Every read goes to the store afresh.
class ProductSettings {
 public:
  virtual ~ProductSettings() = default;

  // The text value `value_name` (case-insensitive, like the registry). A missing store,
  // key or value, or a key the user may not open with full access, reads as "".
  // Throws QuilletError naming the value when it is stored with a type other than text.
  virtual std::string ReadText(std::string_view value_name) = 0;
};

}  // namespace quillet
