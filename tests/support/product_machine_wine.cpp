/*
 * Lays out the product's data as a Wine prefix, where both drive C and the settings are files
 * below one folder. The settings and path services are built on that same prefix, so they read
 * what was written there.
 */
#include <filesystem>
#include <system_error>

#include "platform/path_mapper_wine.h"
#include "platform/product_settings_wine.h"
#include "tests/support/product_machine.h"
#include "tools/wine_writers.h"

namespace quillet::testing {

ProductMachine::ProductMachine(std::string prefix) : prefix_(std::move(prefix)) {
  MakeDriveC(prefix_);
}

// The prefix goes with the test's folder.
ProductMachine::~ProductMachine() = default;

void ProductMachine::WriteSettings(
    const std::vector<std::pair<std::string, std::string>>& values) const {
  WriteProductSettingsFile(prefix_, values);
}

void ProductMachine::RemoveSettings() const {
  std::error_code ignored;
  // Removes the whole user registry file, not just the product's part. The error code keeps a
  // failure from throwing.
  std::filesystem::remove(prefix_ + "user.reg", ignored);
}

std::unique_ptr<ProductSettings> ProductMachine::MakeSettings() const {
  return std::make_unique<WineProductSettings>(prefix_);
}

std::unique_ptr<PathMapper> ProductMachine::MakePaths() const {
  return std::make_unique<WinePathMapper>(prefix_);
}

}  // namespace quillet::testing
