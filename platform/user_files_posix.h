#pragma once

// Small files of the user's own settings and state, under the home folder.

#include <string>
#include <string_view>

namespace quillet {

// "$<variable>" (XDG_CONFIG_HOME, XDG_STATE_HOME...), or the home folder followed by
// `fallback` where it is unset or not an absolute path (as the base directory
// convention says to ignore a relative one).
std::string BaseFolder(const char* variable, std::string_view fallback);

// Creates every missing folder of the absolute `path`, each for the user alone. Throws
// QuilletError "Cannot create the folder".
void CreateFolders(const std::string& path);

// Replaces the file at `path` (in an existing folder) with `content`, readable by the
// user alone: written beside it and renamed over it, so a reader sees the old content or
// the new, never part of either. Throws QuilletError "Cannot create" or "Cannot write";
// the old file is then left as it was.
void ReplaceFileContent(const std::string& path, std::string_view content);

}  // namespace quillet
