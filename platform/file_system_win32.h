#pragma once

#include <memory>

#include "platform/file_system.h"

namespace quillet {

// The file service of an updater started with administrator rights: its private work
// folder belongs to the Administrators and admits them alone (and the system), never the
// user, whose own programs run without those rights and could otherwise change the work
// files between their checks and their use.
std::unique_ptr<FileSystem> MakeAdministratorsFileSystem();

}  // namespace quillet
