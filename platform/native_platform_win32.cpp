// The Windows platform: the product's settings, folders and shortcuts are the system's
// own.

#include "platform/native_platform.h"
#include "platform/path_mapper_win32.h"
#include "platform/product_settings_win32.h"
#include "platform/release_keys.h"

namespace quillet {

NativePlatform MakeNativePlatform() {
  NativePlatform platform;
  platform.settings = std::make_unique<RegistryProductSettings>();
  platform.paths = std::make_unique<Win32PathMapper>();
  platform.files = MakeNativeFileSystem();
  platform.http = std::make_unique<HttpClient>();
  platform.desktop = MakeNativeDesktop();
  platform.shortcuts = MakeNativeShortcuts();
  platform.versions = MakeNativeVersionResources();
  platform.signatures = std::make_unique<ReleaseSignatures>(kReleasePublicKeys);
  platform.release_state = MakeNativeReleaseState();
  // The temporary folder is the user's own on Windows; the updater's files still get a
  // folder of their own in it. Without a temporary folder the work folder stays "", which
  // EnsurePrivateFolder refuses: never a folder relative to wherever the program runs.
  const std::string temp = Win32TempFolder();
  if (!temp.empty()) platform.work_folder = temp + "Quillet Updater\\";
  return platform;
}

}  // namespace quillet
