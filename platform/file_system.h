#pragma once

#include <memory>
#include <string>

namespace quillet {

// File operations the upgrade relies on, behind an interface so that tests can make any
// of them fail. None of them throws; each result says whether it worked.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // True when `path` names an existing regular file (not a folder).
  virtual bool FileExists(const std::string& path) = 0;

  // Moves `source` to `destination`, which must not exist. Works across filesystems
  // (copy beside the destination, flush, rename into place, then remove the source); a
  // failure midway leaves the source intact and no partial destination.
  virtual bool MoveFileTo(const std::string& source, const std::string& destination) = 0;

  // Makes `destination` (which must not exist) a complete, durable copy of `source`,
  // leaving `source` in place: a hard link where possible, else a flushed copy.
  virtual bool BackUpFileTo(const std::string& source, const std::string& destination) = 0;

  // Replaces the content of `target` with `source` in one atomic step: at every instant
  // `target` holds either its whole old or the whole new content. `source` is removed on
  // success. On failure `target` and `source` are untouched and no stray file is left.
  virtual bool ReplaceFileWith(const std::string& target, const std::string& source) = 0;

  // Removes a file; false when it could not be removed (or did not exist).
  virtual bool RemoveFileAt(const std::string& path) = 0;

  // Makes `folder` the user's private work folder: creates it when missing, readable by
  // the user alone, and checks that it is a real folder (not a link) that belongs to the
  // user and that no one else may enter. Throws QuilletError naming the folder and what
  // is wrong, so that no work file is ever placed where another user can reach it.
  virtual void EnsurePrivateFolder(const std::string& folder) = 0;

  // True when this process may make files in `folder`: a file of a name no one uses is
  // created there, and removed again.
  virtual bool CanCreateFilesIn(const std::string& folder) = 0;

  // The process's current folder, native, ending in the separator.
  virtual std::string CurrentFolder() = 0;
  virtual bool SetCurrentFolder(const std::string& folder) = 0;
};

std::unique_ptr<FileSystem> MakeNativeFileSystem();

}  // namespace quillet
