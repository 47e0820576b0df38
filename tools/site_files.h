#pragma once

#include <functional>
#include <string>
#include <vector>

#include "upgrade/release_manifest.h"

namespace quillet {

// Writing the files of the update server's folder, which a web server may be sending
// while they change: each is made under a temporary name beside it and renamed into
// place, with the permissions a web server can read.

// Writes `path` from `write_to` (given the temporary path), then renames it into place;
// nothing is left under the temporary name when anything fails. Throws QuilletError,
// also when `path` is one of `inputs`.
void WriteByRename(const std::string& path, const std::vector<std::string>& inputs,
                   const std::function<void(const std::string& temp)>& write_to);

// Throws QuilletError when `path` names the same file as one of `inputs`.
void RefuseInputs(const std::string& path, const std::vector<std::string>& inputs);

void CopyFileTo(const std::string& source, const std::string& destination);
void WriteText(const std::string& path, const std::string& text);
std::string ReadWholeFile(const std::string& path);

// Throws QuilletError naming `path` (as `what` + " \"path\"") when it is missing, not a
// regular file or cannot be opened for reading.
void CheckReadableFile(const std::string& path, const std::string& what);

// The size and SHA-256 of the file at `path`, as the release page lists it. Throws
// QuilletError naming it when it cannot be read.
ReleaseFile DescribeFile(const std::string& path);

// Removes a published file with its compressed copies and signature, where there are any.
void RemovePublished(const std::string& path);

}  // namespace quillet
