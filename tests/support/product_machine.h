#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/path_mapper.h"
#include "platform/product_settings.h"

namespace quillet::testing {

// The product's Windows data as a test lays it out below `prefix` (a folder of the
// test's own): drive C at "<prefix>drive_c/" and the product's settings, with the
// services that read them back as this build's updater reads the real ones.
// Linux: a Wine prefix, read by the Wine backends. Windows: the settings live in this
// user's registry, read by the registry backend and removed again on destruction (tests
// that write them must not run side by side); drive C is mapped onto the folder.
class ProductMachine {
 public:
  explicit ProductMachine(std::string prefix);
  ~ProductMachine();
  ProductMachine(const ProductMachine&) = delete;
  ProductMachine& operator=(const ProductMachine&) = delete;

  // The product's settings are `values` (text values), and nothing else.
  void WriteSettings(const std::vector<std::pair<std::string, std::string>>& values) const;
  // No settings of the product at all, as before it was ever installed.
  void RemoveSettings() const;
  std::unique_ptr<ProductSettings> MakeSettings() const;
  std::unique_ptr<PathMapper> MakePaths() const;

 private:
  std::string prefix_;
};

}  // namespace quillet::testing
