// File on Windows: handles opened with the W functions on the UTF-16 form of the path,
// no buffering of our own (callers read and write in large blocks).

#include <windows.h>
#include <aclapi.h>
#include <winioctl.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/quillet_error.h"
#include "platform/win32_text.h"

namespace quillet {

namespace {

[[noreturn]] void ThrowRefused(std::string_view action, const std::string& path,
                               const char* refusal) {
  throw QuilletError(std::string(action) + " \"" + path + "\": " + refusal);
}

bool Creates(FileMode mode) {
  return mode == FileMode::kCreateNew || mode == FileMode::kCreateNewShared;
}

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

struct OpenResult {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::uint64_t size = 0;
  DWORD error = ERROR_SUCCESS;  // ERROR_SUCCESS with no handle: refused for `refusal`
  const char* refusal = "it is not a regular file";
};

// True when the file open at `handle` belongs to the user this process runs as.
bool OwnedByUser(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  HANDLE token = nullptr;
  bool owned = false;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size)) {
      owned = EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid) != FALSE;
    }
    CloseHandle(token);
  }
  LocalFree(descriptor);
  return owned;
}

// Why a file opened as kReadOwnedSoleName may not be used; nullptr when it may. Asked of
// the open handle, so the answer is about the very file that is then read.
const char* OwnedSoleNameRefusal(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return "its details cannot be read";
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return "it is a link";
  if (!OwnedByUser(handle)) return "it belongs to another user";
  if (info.nNumberOfLinks != 1) return "it has more than one name";
  return nullptr;
}

OpenResult OpenHandle(const std::string& path, FileMode mode) {
  OpenResult result;
  const bool read_only = mode == FileMode::kRead || mode == FileMode::kReadOwnedSoleName;
  const DWORD access = read_only ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  // A link (a reparse point) is opened itself, not followed, and then refused.
  const DWORD flags = mode == FileMode::kReadOwnedSoleName
                          ? FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT
                          : FILE_ATTRIBUTE_NORMAL;
  // Others may go on reading and writing; a file being built may be removed while open
  // (it goes when the last handle closes), as a partial file is on failure.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // CREATE_NEW fails when anything is at the name, a link included: nothing planted
  // under a work file's name is ever written through.
  const DWORD disposition = Creates(mode) ? CREATE_NEW : OPEN_EXISTING;
  HANDLE handle = CreateFileW(Utf8ToWide(path).c_str(), access, share, nullptr, disposition,
                              flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    result.error = GetLastError();
    return result;
  }
  if (!Creates(mode)) {
    // Only a file on a disk goes on: a pipe or a device could make the read wait or go
    // on forever.
    LARGE_INTEGER size;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
      CloseHandle(handle);
      return result;
    }
    if (mode == FileMode::kReadOwnedSoleName) {
      if (const char* refusal = OwnedSoleNameRefusal(handle)) {
        result.refusal = refusal;
        CloseHandle(handle);
        return result;
      }
    }
    if (!GetFileSizeEx(handle, &size)) {
      result.error = GetLastError();
      CloseHandle(handle);
      return result;
    }
    result.size = static_cast<std::uint64_t>(size.QuadPart);
  }
  result.handle = handle;
  return result;
}

}  // namespace

File File::Open(const std::string& path, FileMode mode, std::string_view action) {
  OpenResult result = OpenHandle(path, mode);
  if (result.handle == INVALID_HANDLE_VALUE) {
    if (result.error == ERROR_SUCCESS) ThrowRefused(action, path, result.refusal);
    ThrowWindowsError(action, path, result.error);
  }
  return File(path, reinterpret_cast<std::intptr_t>(result.handle), result.size, !Creates(mode));
}

std::optional<File> File::TryOpen(const std::string& path, FileMode mode) {
  OpenResult result = OpenHandle(path, mode);
  if (result.handle == INVALID_HANDLE_VALUE) return std::nullopt;
  return File(path, reinterpret_cast<std::intptr_t>(result.handle), result.size, !Creates(mode));
}

void File::Release() {
  if (handle_ != -1) CloseHandle(AsHandle(std::exchange(handle_, -1)));
}

std::size_t File::Read(void* buffer, std::size_t size) {
  size = ReadableSize(size);
  auto* out = static_cast<char*>(buffer);
  std::size_t got = 0;
  while (got < size) {
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size - got, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(AsHandle(handle_), out + got, ask, &n, nullptr)) {
      ThrowWindowsError("Cannot read", path_, GetLastError());
    }
    if (n == 0) break;
    got += n;
  }
  position_ += got;
  return got;
}

void File::Write(const void* data, std::size_t size) {
  const auto* in = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(AsHandle(handle_), in + done, ask, &n, nullptr)) {
      ThrowWindowsError("Cannot write", path_, GetLastError());
    }
    done += n;
  }
  position_ += done;
  if (!bounded_ && position_ > size_) size_ = position_;
}

void File::Seek(std::uint64_t position) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(position);
  if (!SetFilePointerEx(AsHandle(handle_), to, nullptr, FILE_BEGIN)) {
    ThrowWindowsError("Cannot read", path_, GetLastError());
  }
  position_ = position;
}

void File::Truncate(std::uint64_t size) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(AsHandle(handle_), to, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(AsHandle(handle_))) {
    ThrowWindowsError("Cannot cut", path_, GetLastError());
  }
  size_ = size;
  // Reading and writing go on where they were, as after ftruncate.
  Seek(position_);
}

void File::Flush() {
  if (!FlushFileBuffers(AsHandle(handle_))) ThrowWindowsError("Cannot write", path_, GetLastError());
}

// Windows has no call that starts the write-back without also waiting for it to end;
// the flush before the swap does it all.
bool File::StartWriteBack() { return false; }

void File::AllowHoles() {
  // A file system without sparse files (FAT) refuses and stores the zeros instead.
  DWORD returned = 0;
  DeviceIoControl(AsHandle(handle_), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned,
                  nullptr);
}

std::optional<ByteRange> File::NextData(std::uint64_t from) {
  if (from >= size_) return std::nullopt;
  FILE_ALLOCATED_RANGE_BUFFER asked{};
  asked.FileOffset.QuadPart = static_cast<LONGLONG>(from);
  asked.Length.QuadPart = static_cast<LONGLONG>(size_ - from);
  // The first allocated range is all we ask for; more of them only fill no room.
  FILE_ALLOCATED_RANGE_BUFFER found{};
  DWORD returned = 0;
  if (!DeviceIoControl(AsHandle(handle_), FSCTL_QUERY_ALLOCATED_RANGES, &asked, sizeof(asked),
                       &found, sizeof(found), &returned, nullptr) &&
      GetLastError() != ERROR_MORE_DATA) {
    // The file system cannot tell: the rest counts as data.
    return ByteRange{from, size_};
  }
  if (returned < sizeof(found)) return std::nullopt;
  const auto begin = std::max(from, static_cast<std::uint64_t>(found.FileOffset.QuadPart));
  const auto end = std::min(size_, static_cast<std::uint64_t>(found.FileOffset.QuadPart) +
                                       static_cast<std::uint64_t>(found.Length.QuadPart));
  if (begin >= end) return std::nullopt;
  return ByteRange{begin, end};
}

void File::Close() {
  if (handle_ == -1) return;
  if (!CloseHandle(AsHandle(std::exchange(handle_, -1)))) {
    ThrowWindowsError("Cannot write", path_, GetLastError());
  }
}

bool PathExists(const std::string& path) {
  return GetFileAttributesW(Utf8ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool RemoveFile(const std::string& path) { return DeleteFileW(Utf8ToWide(path).c_str()) != 0; }

}  // namespace quillet
