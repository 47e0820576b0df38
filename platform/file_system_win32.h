#pragma once

#include <memory>

#include "platform/file_system.h"

namespace quillet {

// The file service of an updater started with administrator rights: its private work
// folder admits the Administrators alone, never the user, whose own programs run without
// those rights and could otherwise change the work files between their checks and their
// use. It must be made anew by this process: one already there is refused, as it may
// be the user's. The folder made goes, with the files in it, when the service does.
std::unique_ptr<FileSystem> MakeAdministratorsFileSystem();

}  // namespace quillet
