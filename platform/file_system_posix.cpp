// FileSystem on POSIX. Renames never replace an existing destination unless replacing is
// the point (ReplaceFileWith); where a rename cannot cross filesystems the file is copied
// to a hidden partial file beside its destination, flushed, and renamed into place, so
// the destination is either absent or complete at every instant. A partial file that a
// killed run left behind is removed the next time a partial is written into its folder.

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_descriptor_posix.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/quillet_error.h"

namespace quillet {
namespace {

constexpr std::size_t kCopyPieceSize = 1 << 16;

// A partial file is named ".<destination name>.quillet-partial-XXXXXX", where mkostemp
// puts six letters or digits in place of the Xs: a name nothing else in a product folder
// carries, so a stale one can be recognised and removed without touching anything else.
constexpr std::string_view kPartialMarker = ".quillet-partial-";
constexpr std::string_view kUniqueSuffix = "XXXXXX";

// Makes a completed rename or link in `folder` durable. Some filesystems cannot sync a
// folder; the rename has happened all the same, so that is not a failure.
void SyncFolder(const std::string& folder) {
  FileDescriptor fd(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) fsync(fd.get());
}

// Flushes a file's content to disk.
bool SyncFile(const std::string& path) {
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.get() >= 0 && fsync(fd.get()) == 0;
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// Renames `from` to `to` unless `to` exists. Without kernel support for a rename that
// refuses to replace, a hard link does the same; only where neither exists (filesystems
// without links) is there a check before a plain rename.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (link(from.c_str(), to.c_str()) == 0) {
    if (unlink(from.c_str()) == 0) return true;
    const int saved = errno;
    unlink(to.c_str());
    errno = saved;
    return false;
  }
  if (errno == EEXIST || errno == ENOENT || errno == EXDEV) return false;
  if (Exists(to)) {
    errno = EEXIST;
    return false;
  }
  return rename(from.c_str(), to.c_str()) == 0;
}

bool IsAsciiLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// True for the name of a partial file, as TemporaryBeside makes them.
bool IsPartialName(std::string_view name) {
  if (name.size() < 2 + kPartialMarker.size() + kUniqueSuffix.size() || name.front() != '.') {
    return false;
  }
  const std::string_view unique = name.substr(name.size() - kUniqueSuffix.size());
  name.remove_suffix(kUniqueSuffix.size());
  return name.ends_with(kPartialMarker) &&
         std::all_of(unique.begin(), unique.end(), IsAsciiLetterOrDigit);
}

// Removes the partial files that a run killed midway left in `folder`: up to a whole
// product file each, hidden where the user does not look. Only regular files of this
// user's own under a partial's name go, and only when no running copy of the updater
// holds them: a writer keeps its partial locked until it is renamed or removed.
void RemoveStalePartials(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return;
  const int folder_fd = dirfd(dir.get());
  while (const dirent* entry = readdir(dir.get())) {
    if (!IsPartialName(entry->d_name)) continue;
    // Looked at by name first, so that no device is ever opened, and again through the
    // open file, whose lock tells a stale partial from one being written.
    struct stat named;
    if (fstatat(folder_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(named.st_mode) || named.st_uid != geteuid()) {
      continue;
    }
    FileDescriptor file(openat(folder_fd, entry->d_name,
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened;
    if (!file.valid() || fstat(file.get(), &opened) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
      continue;
    }
    if (flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;  // being written right now
    unlinkat(folder_fd, entry->d_name, 0);
  }
}

// A partial file beside a destination, removed when it goes away unless Keep() was
// called after it was renamed into place. Making one first clears the folder of stale
// ones.
class TemporaryBeside {
 public:
  explicit TemporaryBeside(const std::string& destination) {
    RemoveStalePartials(FolderOf(destination));
    const std::filesystem::path target(destination);
    path_ = (target.parent_path() / ("." + target.filename().string() +
                                     std::string(kPartialMarker) + std::string(kUniqueSuffix)))
                .string();
    fd_ = FileDescriptor(mkostemp(path_.data(), O_CLOEXEC));
    if (!fd_.valid()) {
      path_.clear();
      return;
    }
    // The lock belongs to the open file, so this second descriptor keeps it after the
    // writer's one is closed, until the partial is renamed or removed. Where no lock can
    // be had, another run can at worst remove the partial early; the rename then fails.
    lock_ = FileDescriptor(dup(fd_.get()));
    if (lock_.valid()) flock(lock_.get(), LOCK_EX | LOCK_NB);
  }
  ~TemporaryBeside() {
    fd_.Close();
    if (!kept_ && !path_.empty()) unlink(path_.c_str());
  }
  TemporaryBeside(const TemporaryBeside&) = delete;
  TemporaryBeside& operator=(const TemporaryBeside&) = delete;

  bool valid() const { return !path_.empty(); }
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  bool Close() { return fd_.Close(); }
  void Keep() { kept_ = true; }

 private:
  std::string path_;
  FileDescriptor fd_;
  FileDescriptor lock_;
  bool kept_ = false;
};

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Copies the whole of `source` into the temporary file, gives it permission bits `mode`
// and the source's times, flushes it to disk and closes it, ready to be renamed.
bool CopyInto(const std::string& source, TemporaryBeside& temporary, mode_t mode) {
  FileDescriptor in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return false;
  struct stat info;
  if (fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::vector<char> buffer(kCopyPieceSize);
  for (;;) {
    const ssize_t got = read(in.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    if (!WriteAll(temporary.fd(), buffer.data(), static_cast<std::size_t>(got))) return false;
  }
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  futimens(temporary.fd(), times);
  if (fchmod(temporary.fd(), mode & 07777) != 0) return false;
  if (fsync(temporary.fd()) != 0) return false;
  return temporary.Close();
}

// Makes `destination`, which must not exist, a durable copy of the regular file `source`
// with its permission bits: written beside it under a temporary name, flushed, then
// renamed into place without replacing anything. Nothing is left behind on failure.
bool CopyToNewFile(const std::string& source, const std::string& destination) {
  struct stat info;
  if (stat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  TemporaryBeside temporary(destination);
  if (!temporary.valid() || !CopyInto(source, temporary, info.st_mode)) return false;
  if (!RenameNoReplace(temporary.path(), destination)) return false;
  temporary.Keep();
  SyncFolder(FolderOf(destination));
  return true;
}

mode_t ModeOf(const std::string& path, mode_t fallback) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode : fallback;
}

class PosixFileSystem : public FileSystem {
 public:
  bool FileExists(const std::string& path) override {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  }

  bool MoveFileTo(const std::string& source, const std::string& destination) override {
    if (RenameNoReplace(source, destination)) {
      SyncFolder(FolderOf(destination));
      SyncFolder(FolderOf(source));
      return true;
    }
    if (errno != EXDEV) return false;
    if (Exists(destination) || !CopyToNewFile(source, destination)) return false;
    // A move leaves one file; if the source cannot go, take the copy back so that the
    // caller's view (source intact, destination absent) stays true.
    if (unlink(source.c_str()) != 0) {
      unlink(destination.c_str());
      SyncFolder(FolderOf(destination));
      return false;
    }
    SyncFolder(FolderOf(source));
    return true;
  }

  bool BackUpFileTo(const std::string& source, const std::string& destination) override {
    // A symbolic link as source is followed: the backup is of the file's content.
    if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      SyncFolder(FolderOf(destination));
      return true;
    }
    if (errno == EEXIST || errno == ENOENT) return false;
    // Another filesystem, or one without hard links: a flushed copy.
    return !Exists(destination) && CopyToNewFile(source, destination);
  }

  bool ReplaceFileWith(const std::string& target, const std::string& source) override {
    struct stat source_info;
    if (stat(source.c_str(), &source_info) != 0 || !S_ISREG(source_info.st_mode)) return false;
    // The product file keeps its permission bits (an executable stays executable).
    const mode_t mode = ModeOf(target, source_info.st_mode) & 07777;
    const mode_t source_mode = source_info.st_mode & 07777;

    // The new content must be on disk before the name points at it: after a crash the
    // target would otherwise be left empty or partly written.
    if (!SyncFile(source)) return false;
    if (mode != source_mode && chmod(source.c_str(), mode) != 0) return false;
    if (rename(source.c_str(), target.c_str()) == 0) {
      SyncFolder(FolderOf(target));
      SyncFolder(FolderOf(source));
      return true;
    }
    const int rename_error = errno;
    if (mode != source_mode) chmod(source.c_str(), source_mode);
    if (rename_error != EXDEV) return false;

    TemporaryBeside temporary(target);
    if (!temporary.valid() || !CopyInto(source, temporary, mode)) return false;
    if (rename(temporary.path().c_str(), target.c_str()) != 0) return false;
    temporary.Keep();
    SyncFolder(FolderOf(target));
    // The target now holds the new content, which is what the caller asked for; a
    // source that cannot be removed is only a stray work file.
    if (unlink(source.c_str()) == 0) SyncFolder(FolderOf(source));
    return true;
  }

  bool RemoveFileAt(const std::string& path) override {
    if (unlink(path.c_str()) != 0) return false;
    SyncFolder(FolderOf(path));
    return true;
  }

  void EnsurePrivateFolder(const std::string& folder) override {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      ThrowIoError("Cannot create the work folder", path, errno);
    }
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) ThrowIoError("Cannot use the work folder", path, errno);
    const char* wrong = nullptr;
    if (!S_ISDIR(info.st_mode)) {
      wrong = "it is not a folder";
    } else if (info.st_uid != geteuid()) {
      wrong = "it belongs to another user";
    } else if ((info.st_mode & 077) != 0) {
      wrong = "other users have access to it";
    }
    if (wrong != nullptr) {
      throw QuilletError("Cannot use the work folder \"" + path + "\": " + wrong);
    }
  }

  bool CanCreateFilesIn(const std::string& folder) override {
    std::string name = folder;
    if (name.empty() || name.back() != '/') name += '/';
    name += ".quillet-write-check-XXXXXX";
    const int descriptor = mkstemp(name.data());
    if (descriptor < 0) return false;
    close(descriptor);
    unlink(name.c_str());
    return true;
  }

  std::string CurrentFolder() override {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
      if (errno != ERANGE) return "";
      buffer.resize(buffer.size() * 2);
    }
    std::string folder(buffer.data());
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
  }

  bool SetCurrentFolder(const std::string& folder) override {
    return chdir(folder.c_str()) == 0;
  }
};

}  // namespace

std::unique_ptr<FileSystem> MakeNativeFileSystem() { return std::make_unique<PosixFileSystem>(); }

}  // namespace quillet
