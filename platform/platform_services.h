#pragma once

#include "platform/desktop.h"
#include "platform/elevation.h"
#include "platform/file_system.h"
#include "platform/http_client.h"
#include "platform/path_mapper.h"
#include "platform/product_settings.h"
#include "platform/release_signature.h"
#include "platform/release_state.h"
#include "platform/self_replacement.h"
#include "platform/shortcuts.h"
#include "platform/version_resource.h"

namespace quillet {

// The operating-system services the commands work through, owned by the caller: the
// native ones of this build (MakeNativePlatform), or a test's own.
struct PlatformServices {
  ProductSettings& settings;
  PathMapper& paths;
  FileSystem& files;
  HttpClient& http;
  Desktop& desktop;
  Shortcuts& shortcuts;
  VersionResources& versions;
  ReleaseSignatures& signatures;
  ReleaseState& release_state;
  Elevation& elevation;
  SelfReplacement& self_replacement;
};

}  // namespace quillet
