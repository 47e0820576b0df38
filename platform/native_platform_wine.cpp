// The Linux platform: the product's settings, drives and Start Menu as Wine keeps them in
// the user's prefix, everything else from the host system.

#include "platform/native_platform.h"
#include "platform/path_mapper_wine.h"
#include "platform/product_settings_wine.h"

namespace quillet {

NativePlatform MakeNativePlatform() {
  const std::string prefix = WinePrefixRoot();
  NativePlatform platform;
  platform.settings = std::make_unique<WineProductSettings>(prefix);
  platform.paths = std::make_unique<WinePathMapper>(prefix);
  platform.files = MakeNativeFileSystem();
  platform.http = std::make_unique<HttpClient>();
  platform.desktop = MakeNativeDesktop();
  platform.shortcuts = MakeNativeShortcuts();
  platform.versions = MakeNativeVersionResources();
  platform.temp_folder = TempFolder();
  return platform;
}

}  // namespace quillet
