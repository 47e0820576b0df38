#pragma once

#include <memory>
#include <string>

#include "platform/elevation.h"
#include "platform/platform_services.h"
#include "platform/release_signature.h"

namespace quillet {

// The services of this build, owned together. Linux reads the product's Windows data
// from a Wine prefix; Windows uses the system itself.
struct NativePlatform {
  std::unique_ptr<ProductSettings> settings;
  std::unique_ptr<PathMapper> paths;
  std::unique_ptr<FileSystem> files;
  std::unique_ptr<HttpClient> http;
  std::unique_ptr<Desktop> desktop;
  std::unique_ptr<Shortcuts> shortcuts;
  std::unique_ptr<VersionResources> versions;
  // The release keys of this build (QUILLET_RELEASE_PUBLIC_KEYS).
  std::unique_ptr<ReleaseSignatures> signatures;
  // What this user's updater remembers of the releases it accepted.
  std::unique_ptr<ReleaseState> release_state;
  // Starting the program again with administrator rights.
  std::unique_ptr<Elevation> elevation;
  // Replacing this program with its successor (Windows only).
  std::unique_ptr<SelfReplacement> self_replacement;
  // Where the updater keeps its work files, ending in the separator: a folder of the
  // user's own (see FileSystem::EnsurePrivateFolder), not yet created.
  std::string work_folder;

  PlatformServices Services() const {
    return {*settings, *paths, *files, *http, *desktop, *shortcuts, *versions, *signatures,
            *release_state, *elevation, *self_replacement};
  }
};

NativePlatform MakeNativePlatform();

// The services of an updater that another one started with administrator rights
// (Elevation::StartAsAdministrator): the product's settings are those handed over in
// `hand_over_file` (taken, and so removed: see TakeHandOverFile), hints that the run
// checks before it writes anywhere, and the work folder is out of the user's reach and
// goes when the platform does. Throws QuilletError when the hand-over cannot be taken,
// and, before the file is touched, in a build that does not check releases with a
// signature and on a system without administrator's runs.
NativePlatform MakeAdministratorPlatform(const std::string& hand_over_file);

}  // namespace quillet
