#pragma once

// The forms of a Windows path that an updater started with administrator rights accepts
// from the user's side at all, checked on the text before anything is opened. The
// system's own checks of what the path then designates (links on the way, who may
// write there) come after, on the opened folder or file.

#include <string>
#include <string_view>

namespace quillet {

// "" when `folder` is a local, absolute folder path: a drive letter, a backslash, then
// components separated by single backslashes (a final one allowed), none of them "." or
// "..", none ending in a space or a dot (which the system drops, so that two texts name
// one folder), none holding a character that no file name may hold (":" among them,
// which would name a stream). Otherwise why not, for a message: network ("\\host\..."),
// device and "\\?\" forms are never local paths for this purpose.
std::string WhyNotLocalFolderPath(std::string_view folder);

// True when `path` is a local path (as above) whose file name is "hand-over-<digits>.txt"
// directly inside a folder named "Quillet Updater": the only name the updater gives a
// hand-over (see Elevation::StartAsAdministrator).
bool IsHandOverFilePath(std::string_view path);

}  // namespace quillet
