// The Linux platform: the product's settings, drives and Start Menu as Wine keeps them in
// the user's prefix, everything else from the host system.

#include <unistd.h>

#include <string>

#include "platform/file.h"
#include "platform/native_platform.h"
#include "platform/quillet_error.h"
#include "platform/path_mapper_wine.h"
#include "platform/product_settings_wine.h"
#include "platform/release_keys.h"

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
  platform.signatures = std::make_unique<ReleaseSignatures>(kReleasePublicKeys);
  platform.release_state = MakeNativeReleaseState();
  // The temporary folder is shared by every user of the machine: the work files go into
  // a folder of this user's own inside it.
  platform.work_folder = TempFolder() + "quillet-" + std::to_string(geteuid()) + "/";
  platform.elevation = MakeNativeElevation(platform.work_folder, false);
  platform.self_replacement = MakeNativeSelfReplacement();
  return platform;
}

NativePlatform MakeAdministratorPlatform(const std::string&) {
  // Refused before the file named is touched: it may be anyone's.
  throw QuilletError("Running as administrator is for the Windows program only");
}

}  // namespace quillet
