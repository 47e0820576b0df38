#pragma once

#include <string>
#include <string_view>

#include "platform/product_settings.h"

namespace quillet {

// The settings in the registry itself, under HKEY_CURRENT_USER.
class RegistryProductSettings : public ProductSettings {
 public:
  std::string ReadText(std::string_view value_name) override;
};

}  // namespace quillet
