// File on POSIX: plain descriptors, no stdio buffering (callers read and write in large
// blocks of their own).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/file.h"
#include "platform/quillet_error.h"

namespace quillet {

namespace {

// For failures that have no errno value: the reason is already in words, giving for example
// `<action> "<path>": it is a link`.
[[noreturn]] void ThrowRefused(std::string_view action, const std::string& path,
                               const char* refusal) {
  throw QuilletError(std::string(action) + " \"" + path + "\": " + refusal);
}

int FlagsFor(FileMode mode) {
  // O_CLOEXEC keeps the descriptor out of programs this process starts; O_NOCTTY keeps a terminal
  // opened by mistake from becoming the controlling one.
  constexpr int kCommon = O_CLOEXEC | O_NOCTTY;
  switch (mode) {
    case FileMode::kRead:
      return kCommon | O_RDONLY | O_NONBLOCK;
    case FileMode::kReadWrite:
      return kCommon | O_RDWR | O_NONBLOCK;
    case FileMode::kReadOwnedSoleName:
      return kCommon | O_RDONLY | O_NONBLOCK | O_NOFOLLOW;
    case FileMode::kCreateNew:
    case FileMode::kCreateNewShared:
      // O_EXCL makes the open fail when the name is taken, even by a dangling link, so a create
      // never touches an existing file.
      return kCommon | O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
  }
  return kCommon | O_RDONLY | O_NONBLOCK;
}

bool Creates(FileMode mode) {
  return mode == FileMode::kCreateNew || mode == FileMode::kCreateNewShared;
}

// Why an open failed: an errno value, or 0 and the reason in words.
struct OpenResult {
  int fd = -1;
  std::uint64_t size = 0;
  int error = 0;
  // The default fits the file-type check in OpenDescriptor; the link and ownership checks put
  // their own words here.
  const char* refusal = "it is not a regular file";
};

// Why a file opened as kReadOwnedSoleName may not be used; nullptr when it may.
const char* OwnedSoleNameRefusal(const struct stat& info) {
  if (info.st_uid != geteuid()) return "it belongs to another user";
  if (info.st_nlink != 1) return "it has more than one name";
  return nullptr;
}

OpenResult OpenDescriptor(const std::string& path, FileMode mode) {
  OpenResult result;
  // Matters only when the open creates the file, and the umask still applies: 0666 under a umask
  // of 022 gives 0644, while 0600 stays the owner's alone.
  const mode_t permissions = mode == FileMode::kCreateNewShared ? 0666 : 0600;
  int fd;
  do {
    fd = open(path.c_str(), FlagsFor(mode), permissions);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    result.error = errno;
    // O_NOFOLLOW turns a symbolic link at the end of the path into ELOOP. Zeroing the error makes
    // Open() give the refusal in words.
    if (result.error == ELOOP && mode == FileMode::kReadOwnedSoleName) {
      result.error = 0;
      result.refusal = "it is a link";
    }
    return result;
  }
  if (!Creates(mode)) {
    // Opened without waiting (a pipe without a writer would block the open); only a
    // regular file goes on, and it is read in the ordinary, blocking way.
    struct stat info;
    if (fstat(fd, &info) != 0) {
      // Saved before close(), which may overwrite errno.
      result.error = errno;
      close(fd);
      return result;
    }
    if (!S_ISREG(info.st_mode)) {
      // A folder gets the system's own error text; a pipe, socket or device leaves 0 and so the
      // default refusal.
      result.error = S_ISDIR(info.st_mode) ? EISDIR : 0;
      close(fd);
      return result;
    }
    if (mode == FileMode::kReadOwnedSoleName) {
      if (const char* refusal = OwnedSoleNameRefusal(info)) {
        result.refusal = refusal;
        close(fd);
        return result;
      }
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      result.error = errno;
      close(fd);
      return result;
    }
    // Taken from the open descriptor, so it describes the very file that passed the checks. A
    // newly created file keeps size 0.
    result.size = static_cast<std::uint64_t>(info.st_size);
  }
  result.fd = fd;
  return result;
}

}  // namespace

File File::Open(const std::string& path, FileMode mode, std::string_view action) {
  OpenResult result = OpenDescriptor(path, mode);
  if (result.fd < 0) {
    if (result.error == 0) ThrowRefused(action, path, result.refusal);
    ThrowIoError(action, path, result.error);
  }
  return File(path, result.fd, result.size, !Creates(mode));
}

// Folds every failure of OpenDescriptor, refusals included, into nullopt; a caller that needs the
// reason uses Open().
std::optional<File> File::TryOpen(const std::string& path, FileMode mode) {
  OpenResult result = OpenDescriptor(path, mode);
  if (result.fd < 0) return std::nullopt;
  return File(path, result.fd, result.size, !Creates(mode));
}

// Unlike Close(), drops the result of close() and never throws. Swapping in -1 makes a second call
// do nothing.
void File::Release() {
  if (handle_ >= 0) close(static_cast<int>(std::exchange(handle_, -1)));
}

std::size_t File::Read(void* buffer, std::size_t size) {
  size = ReadableSize(size);
  auto* out = static_cast<char*>(buffer);
  std::size_t got = 0;
  // One read may deliver less than asked, so only a return of 0 counts as the end of the file.
  while (got < size) {
    const ssize_t n = read(static_cast<int>(handle_), out + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowIoError("Cannot read", path_, errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  position_ += got;
  return got;
}

void File::Write(const void* data, std::size_t size) {
  const auto* in = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(static_cast<int>(handle_), in + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowIoError("Cannot write", path_, errno);
    }
    // A write may be cut short: if 4 of 10 bytes go out, the next call starts at `in + 4` and asks
    // for 6.
    done += static_cast<std::size_t>(n);
  }
  position_ += done;
  // Overwriting inside the file leaves the size alone: with size_ 100, writing 10 bytes at 40 ends
  // at 50 and changes nothing.
  if (!bounded_ && position_ > size_) size_ = position_;
}

void File::Seek(std::uint64_t position) {
  if (lseek(static_cast<int>(handle_), static_cast<off_t>(position), SEEK_SET) < 0) {
    ThrowIoError("Cannot read", path_, errno);
  }
  position_ = position;
}

// The position stays put, so a write after cutting below it leaves a gap that reads as zeros.
void File::Truncate(std::uint64_t size) {
  int result;
  do {
    result = ftruncate(static_cast<int>(handle_), static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  if (result != 0) ThrowIoError("Cannot cut", path_, errno);
  size_ = size;
}

void File::Flush() {
  if (fsync(static_cast<int>(handle_)) != 0) ThrowIoError("Cannot write", path_, errno);
}

bool File::StartWriteBack() {
  // Only a system without the call says so; a failing disk is Flush()'s to report.
  return sync_file_range(static_cast<int>(handle_), 0, 0, SYNC_FILE_RANGE_WRITE) == 0 ||
         errno != ENOSYS;
}

// Files on POSIX need no marking before they can hold holes.
void File::AllowHoles() {}

// Returns the first stretch of data at or after `from`, as start and end. With data only at 4096
// to 8192 in a file of 10000, asking from 0 gives {4096, 8192}, and asking from 8192 gives
// nullopt.
std::optional<ByteRange> File::NextData(std::uint64_t from) {
  if (from >= size_) return std::nullopt;
  const int fd = static_cast<int>(handle_);
  const off_t data = lseek(fd, static_cast<off_t>(from), SEEK_DATA);
  std::optional<ByteRange> range;
  if (data < 0) {
    // ENXIO: nothing but holes from `from` on. Anything else: the file system cannot
    // tell, and the rest counts as data.
    if (errno != ENXIO) range = ByteRange{from, size_};
  } else if (static_cast<std::uint64_t>(data) < size_) {
    // The end of the file counts as a hole, so data running to the end is found too; the clamp
    // below keeps the range within size_ if the file has grown.
    const off_t hole = lseek(fd, data, SEEK_HOLE);
    range = ByteRange{static_cast<std::uint64_t>(data),
                      hole < 0 ? size_ : std::min(static_cast<std::uint64_t>(hole), size_)};
  }
  // The lseek probes moved the descriptor's own offset, which Read() and Write() rely on; without
  // this the next one would start in the wrong place.
  Seek(position_);
  return range;
}

void File::Close() {
  if (handle_ < 0) return;
  // The descriptor is gone whatever close() says; only the report differs.
  if (close(static_cast<int>(std::exchange(handle_, -1))) != 0 && errno != EINTR) {
    ThrowIoError("Cannot write", path_, errno);
  }
}

// Looks at the name itself, so a dangling link exists; a failed lookup of any kind counts as
// absent.
bool PathExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// Follows links, unlike PathExists: a link to a folder counts as a folder.
bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Removes the name only: a link goes and its target stays, and an open file keeps its content
// until its last descriptor closes.
bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

}  // namespace quillet
