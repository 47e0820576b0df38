// The Windows platform: the product's settings, folders and shortcuts are the system's
// own.

#include <windows.h>

#include <string>

#include "platform/file_system_win32.h"
#include "platform/hand_over.h"
#include "platform/hand_over_file_win32.h"
#include "platform/native_platform.h"
#include "platform/quillet_error.h"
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
  platform.elevation = MakeNativeElevation(platform.work_folder, false);
  platform.self_replacement = MakeNativeSelfReplacement();
  return platform;
}

NativePlatform MakeAdministratorPlatform(const std::string& hand_over_file) {
  NativePlatform platform = MakeNativePlatform();
  // Unchecked releases written with administrator rights would let any program of the
  // user's write into the product's protected folder through the updater. Said before
  // the hand-over is touched.
  if (!platform.signatures->required()) {
    throw QuilletError(
        "This Quillet Updater does not check releases with a signature, so it does not "
        "update as administrator");
  }
  HandOver hand_over = TakeHandOverFile(hand_over_file);
  // Hints only: the folders they lead to are checked before anything is written there
  // (Elevation::WhyNotAdministratorFolder).
  platform.settings = std::make_unique<HandedOverSettings>(std::move(hand_over.settings));
  platform.files = MakeAdministratorsFileSystem();
  // Nothing the user's own programs can write: the work files, the downloads among them,
  // are the Administrators' alone, in a folder of this run's own in the system's
  // temporary folder, where a standard user may not rename or remove it.
  const std::string temp = Win32SystemTempFolder();
  platform.work_folder = temp.empty() ? "" : temp + "Quillet Updater " +
                                                 std::to_string(GetCurrentProcessId()) + "-" +
                                                 std::to_string(GetTickCount64()) + "\\";
  platform.elevation = MakeNativeElevation(platform.work_folder, true);
  return platform;
}

}  // namespace quillet
