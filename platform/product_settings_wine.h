#pragma once

#include <string>
#include <string_view>

#include "platform/product_settings.h"

namespace quillet {

// The settings as Wine keeps them: the text file "user.reg" in the prefix at `prefix_root`.
// Reading never changes or locks the file.
class WineProductSettings : public ProductSettings {
 public:
  explicit WineProductSettings(std::string prefix_root);
  std::string ReadText(std::string_view value_name) override;

 private:
  std::string prefix_root_;
};

}  // namespace quillet
