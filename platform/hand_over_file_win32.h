#pragma once

#include <string>

#include "platform/hand_over.h"

namespace quillet {

// Reads the hand-over file at `path` and removes it, for the process that
// Elevation::StartAsAdministrator started. Only a file where the updater puts one is
// touched (IsHandOverFilePath): a local plain file with one name, reached at `path`
// itself with no link on the way; anything else is left where it is and refused. The
// file is opened once, without following a link, for this process alone, and removed
// through that handle, never by its name again, whatever it holds. Throws QuilletError
// naming the file and what is wrong.
HandOver TakeHandOverFile(const std::string& path);

}  // namespace quillet
