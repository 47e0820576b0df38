// FileSystem on Windows. Moves never replace an existing destination unless replacing is
// the point (ReplaceFileWith). A file another program holds open without delete sharing
// cannot be moved or replaced: the call fails and nothing changes.

#include <windows.h>

#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/quillet_error.h"
#include "platform/win32_text.h"

namespace quillet {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using FileHandle = std::unique_ptr<void, HandleCloser>;

// Writes a file's content through to the disk, so that a rename made afterwards never
// points at content that a crash could still lose.
bool FlushToDisk(const std::wstring& path) {
  FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.get() != INVALID_HANDLE_VALUE && FlushFileBuffers(file.get());
}

std::wstring FolderOf(const std::wstring& path) {
  const std::size_t end = path.find_last_of(L"\\/");
  return end == std::wstring::npos ? L"." : path.substr(0, end + 1);
}

// A flushed copy of `source` beside `destination`, under a name that is the updater's
// own, ready to be renamed into place; removed again when that does not happen.
class CopyBeside {
 public:
  CopyBeside(const std::wstring& source, const std::wstring& destination) {
    wchar_t name[MAX_PATH] = {};
    if (GetTempFileNameW(FolderOf(destination).c_str(), L"qup", 0, name) == 0) return;
    path_ = name;
    if (!CopyFileW(source.c_str(), path_.c_str(), FALSE) || !FlushToDisk(path_)) {
      DeleteFileW(path_.c_str());
      path_.clear();
    }
  }
  ~CopyBeside() {
    if (!path_.empty() && !kept_) DeleteFileW(path_.c_str());
  }
  CopyBeside(const CopyBeside&) = delete;
  CopyBeside& operator=(const CopyBeside&) = delete;

  bool valid() const { return !path_.empty(); }
  const std::wstring& path() const { return path_; }
  void Keep() { kept_ = true; }

 private:
  std::wstring path_;
  bool kept_ = false;
};

class Win32FileSystem : public FileSystem {
 public:
  bool FileExists(const std::string& path) override {
    const DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  bool MoveFileTo(const std::string& source, const std::string& destination) override {
    const std::wstring from = Utf8ToWide(source);
    const std::wstring to = Utf8ToWide(destination);
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    if (GetLastError() != ERROR_NOT_SAME_DEVICE || FileExists(destination)) return false;
    // Another volume: a complete copy takes the destination name without replacing
    // anything, and only then does the source go.
    CopyBeside copy(from, to);
    if (!copy.valid() || !MoveFileExW(copy.path().c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
      return false;
    }
    copy.Keep();
    if (!DeleteFileW(from.c_str())) {
      DeleteFileW(to.c_str());
      return false;
    }
    return true;
  }

  bool BackUpFileTo(const std::string& source, const std::string& destination) override {
    const std::wstring from = Utf8ToWide(source);
    const std::wstring to = Utf8ToWide(destination);
    if (CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return true;
    if (GetLastError() == ERROR_ALREADY_EXISTS || FileExists(destination)) return false;
    // Another volume, or one without hard links: a flushed copy.
    CopyBeside copy(from, to);
    if (!copy.valid() || !MoveFileExW(copy.path().c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
      return false;
    }
    copy.Keep();
    return true;
  }

  bool ReplaceFileWith(const std::string& target, const std::string& source) override {
    const std::wstring from = Utf8ToWide(source);
    const std::wstring to = Utf8ToWide(target);
    if (!FlushToDisk(from)) return false;
    constexpr DWORD kReplace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (MoveFileExW(from.c_str(), to.c_str(), kReplace)) return true;
    if (GetLastError() != ERROR_NOT_SAME_DEVICE) return false;
    // A rename cannot cross volumes, and a copy onto the target would leave it half
    // written for a while: copy beside it, then rename over it in one step.
    CopyBeside copy(from, to);
    if (!copy.valid() || !MoveFileExW(copy.path().c_str(), to.c_str(), kReplace)) return false;
    copy.Keep();
    DeleteFileW(from.c_str());
    return true;
  }

  bool RemoveFileAt(const std::string& path) override {
    return DeleteFileW(Utf8ToWide(path).c_str()) != 0;
  }

  void EnsurePrivateFolder(const std::string& folder) override {
    std::wstring path = Utf8ToWide(folder);
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    // The user's temporary folder is closed to other users; a folder made inside it
    // inherits that.
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      ThrowWindowsError("Cannot create the work folder", WideToUtf8(path), GetLastError());
    }
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      ThrowWindowsError("Cannot use the work folder", WideToUtf8(path), GetLastError());
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      throw QuilletError("Cannot use the work folder \"" + WideToUtf8(path) +
                         "\": it is not a folder");
    }
  }

  std::string CurrentFolder() override {
    DWORD size = GetCurrentDirectoryW(0, nullptr);
    std::wstring folder(size, L'\0');
    size = GetCurrentDirectoryW(size, folder.data());
    if (size == 0 || size >= folder.size()) return "";
    folder.resize(size);
    if (folder.back() != L'\\') folder += L'\\';
    return WideToUtf8(folder);
  }

  bool SetCurrentFolder(const std::string& folder) override {
    return SetCurrentDirectoryW(Utf8ToWide(folder).c_str()) != 0;
  }
};

}  // namespace

std::unique_ptr<FileSystem> MakeNativeFileSystem() { return std::make_unique<Win32FileSystem>(); }

}  // namespace quillet
