#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/site_layout.h"

namespace quillet {

// One release as shipped: the files of one folder of the maker's archive.
struct ArchivedRelease {
  std::string version;  // quillet.exe's version resource
  std::string folder;
  std::map<std::string, std::string> product_files;  // file name -> path; the help file apart
  std::optional<std::string> help_file;
};

// The FileVersion text of the PE file at `path`; nullopt when it cannot be read or has
// no version resource, "" when the resource holds no such text.
std::optional<std::string> ProductFileVersion(const std::string& path);

// Every release in the archive folder `archive`, one per folder directly in it (files
// and hidden folders there are passed over), lowest version first. Each is known by the
// version resource of its quillet.exe, whatever the folder's name. Throws QuilletError
// naming the folder when the archive cannot be read, a folder has no quillet.exe with a
// four-field version, or two folders hold the same version.
std::vector<ArchivedRelease> ReadReleaseArchive(const std::string& archive);

}  // namespace quillet
