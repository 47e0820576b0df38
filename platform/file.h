#pragma once

// Files as the updater reads and writes them, the one way the core reaches file content.
// Paths are UTF-8; each system's backend turns them into what its calls take (UTF-16 on
// Windows), so no caller depends on a code page.
//
// Every failure that ends a command throws QuilletError reading
// `<action> "<path>": <reason>`, with the action named below for each operation.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

enum class FileMode {
  // An existing regular file, for reading. Opening never blocks, and anything but a
  // regular file (a folder, a pipe, a device) is refused: the product files, containers
  // and downloads the updater reads are always regular files, and a pipe or a device
  // could make it wait or read forever.
  kRead,
  // The same, for reading and writing: a file that may only be read is refused.
  kReadWrite,
  // An existing regular file for reading, as kRead, that must be the user's own and
  // have no other name: a link at `path` is not followed, and a file of another user's
  // or one with a second (hard) name is refused. A file handed to us in a folder that
  // others can reach is then read through this one handle, and nobody can change it
  // under another name between two reads.
  kReadOwnedSoleName,
  // A new file, readable and writable by the user alone. Refused when anything at all
  // is at the name, a link included, so a file planted under a work file's name can
  // neither be written through nor taken for ours.
  kCreateNew,
  // A new file with the usual permissions for published files (readable by others as
  // the user's defaults allow); refused like kCreateNew when the name is taken.
  kCreateNewShared,
};

// The bytes from `begin` up to, not including, `end`.
struct ByteRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// An open file, closed when it goes away. Move-only.
class File {
 public:
  // Opens `path`. Throws QuilletError `<action> "<path>": <reason>`.
  static File Open(const std::string& path, FileMode mode, std::string_view action);
  // The same without throwing: nullopt when the file cannot be opened as asked.
  static std::optional<File> TryOpen(const std::string& path, FileMode mode);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // Closes without looking at the result; after writing, call Close() instead.
  ~File();

  // Reads until `size` bytes or the end of the file; fewer only at the end. A file
  // opened for reading ends where it ended when it was opened, however it grows since.
  // Throws "Cannot read".
  std::size_t Read(void* buffer, std::size_t size);
  // Writes all of `data`. Throws "Cannot write".
  void Write(const void* data, std::size_t size);
  // Moves the read and write position. Throws "Cannot read".
  void Seek(std::uint64_t position);
  // For an opened file its size when it was opened; for a new one, what was written.
  std::uint64_t size() const { return size_; }
  // Cuts (or extends with zeros) the file to `size` bytes. Throws "Cannot cut".
  void Truncate(std::uint64_t size);
  // Puts the written content on disk. Throws "Cannot write".
  void Flush();
  // Sends what was written (through any handle) on its way to the disk, so that a later
  // Flush() has little left to write; nothing is sure to be on disk until then. Returns
  // once the system has taken it on, which can take as long as the disk needs to write
  // it: run it beside other work. A hint, so it never fails (Flush() reports a failing
  // disk). Leaves the position where it was. False where the system has no such call
  // (Windows): then it does nothing, now or later.
  bool StartWriteBack();

  // Lets a new file keep holes: ranges it skips (a Seek past what was written, then a
  // write or a Truncate) take no disk space and read as zeros. Systems whose files have
  // holes without asking (POSIX) do nothing. Never fails: where the file system has no
  // holes, the skipped ranges are stored as zeros, the same bytes.
  void AllowHoles();
  // The first range at or after `from`, and before size(), that the file stores as data;
  // nullopt when only holes follow. Everything outside the ranges reads as zeros. Where
  // the system cannot tell, the rest of the file counts as data, which is never wrong.
  // Leaves the read and write position where it was. Throws "Cannot read".
  std::optional<ByteRange> NextData(std::uint64_t from);
  // Closes the file, reporting a failed write-back. Throws "Cannot write".
  void Close();

  const std::string& path() const { return path_; }

 private:
  friend bool CopyRangeInSystem(File& from, File& to, std::uint64_t offset,
                                std::uint64_t length);
  File(std::string path, std::intptr_t handle, std::uint64_t size, bool bounded);
  // Closes the handle, if any, without looking at the result.
  void Release();
  // At most `size`, and no more than is left of a file opened for reading.
  std::size_t ReadableSize(std::size_t size) const;

  std::string path_;
  std::intptr_t handle_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
  // Reads stop at size_: the file was opened, not created.
  bool bounded_ = false;
};

// True when anything is at `path`: a file, a folder, a link (not followed), a pipe.
bool PathExists(const std::string& path);

// True when `path` names a folder (a link to one included).
bool IsFolder(const std::string& path);

// Removes the file or link at `path` (a link, not what it points to). False when nothing
// was removed: nothing there, a folder, or not allowed.
bool RemoveFile(const std::string& path);

}  // namespace quillet
