// FileSystem on Windows. Moves never replace an existing destination unless replacing is
// the point (ReplaceFileWith). A file another program holds open without delete sharing
// cannot be moved or replaced: the call fails and nothing changes.

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/file_system_win32.h"
#include "platform/folder_security_win32.h"
#include "platform/quillet_error.h"
#include "platform/token_sids_win32.h"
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

// "C:\\folder" or "\\\\server\\share\\folder": a name that does not depend on the current
// folder or drive.
bool IsFullPath(const std::wstring& path) {
  const bool drive =
      path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
  const bool unc = path.size() >= 3 && (path[0] == L'\\' || path[0] == L'/') &&
                   (path[1] == L'\\' || path[1] == L'/');
  return drive || unc;
}

// The Administrators group in place of the user: the work folder of an updater started
// with administrator rights must be out of reach of the user's own programs, which run
// as the same user without those rights.
TokenSids AdministratorsSids() {
  TokenSids sids;
  DWORD size = SECURITY_MAX_SID_SIZE;
  sids.user_buffer.resize(size);
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sids.user_buffer.data(), &size)) {
    ThrowWindowsError("Cannot describe the work folder's access", "", GetLastError());
  }
  sids.user = sids.owner = sids.user_buffer.data();
  return sids;
}

// A security descriptor that makes `user` the owner and gives the user alone full
// access, passed on to everything made inside, with nothing inherited from the parent.
class PrivateSecurity {
 public:
  explicit PrivateSecurity(PSID user) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(user, &text)) {
      ThrowWindowsError("Cannot describe the work folder's access", "", GetLastError());
    }
    const std::wstring sid(text);
    LocalFree(text);
    const std::wstring sddl = L"O:" + sid + L"D:P(A;OICI;FA;;;" + sid + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor_, nullptr)) {
      ThrowWindowsError("Cannot describe the work folder's access", "", GetLastError());
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  ~PrivateSecurity() { LocalFree(descriptor_); }
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;

  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != 0; }

// Those who may enter any folder of any user anyway: the system and the Administrators.
bool IsAdministration(PSID sid) {
  return IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid);
}

// Null when `folder` belongs to the user and no one else may enter it; otherwise what is
// wrong. Besides the user, the system and the Administrators may own or enter it: they can
// enter any folder of any user anyway (as root can on Linux), and a user's temporary folder
// normally admits both and passes them on to what is made in it (a work folder made there
// by an earlier updater).
const char* WhyNotPrivate(HANDLE folder, const TokenSids& sids, const std::string& path) {
  const FolderSecurity security(folder, "Cannot use the work folder", path);
  const PSID owner = security.owner();
  if (owner == nullptr ||
      !(EqualSid(owner, sids.user) || EqualSid(owner, sids.owner) || IsAdministration(owner))) {
    return "it belongs to another user";
  }
  bool others = false;
  const FolderSecurity::Grants grants =
      security.ForEachGrant([&sids, &others](PSID trustee, ACCESS_MASK) {
        // OWNER RIGHTS: the owner, checked above.
        others = !(EqualSid(trustee, sids.user) || IsAdministration(trustee) ||
                   IsWellKnown(trustee, WinCreatorOwnerRightsSid));
        return !others;
      });
  if (grants != FolderSecurity::Grants::kRead || others) return "other users have access to it";
  return nullptr;
}

class Win32FileSystem : public FileSystem {
 public:
  explicit Win32FileSystem(bool administrators_only) : administrators_only_(administrators_only) {}
  ~Win32FileSystem() override {
    if (!made_folder_.empty()) RemoveMadeFolder();
  }
  Win32FileSystem(const Win32FileSystem&) = delete;
  Win32FileSystem& operator=(const Win32FileSystem&) = delete;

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
    if (path.empty()) {
      throw QuilletError(
          "Cannot find a temporary folder for the work files: the system names none");
    }
    // A relative name would put the work files wherever the program was started.
    if (!IsFullPath(path)) {
      throw QuilletError("Cannot use the work folder \"" + WideToUtf8(path) +
                         "\": it is not a full path");
    }
    const TokenSids sids = administrators_only_ ? AdministratorsSids() : CurrentTokenSids();
    // Made private from the start: the user alone may enter, whatever the folder it is
    // made in would pass on.
    PrivateSecurity security(sids.user);
    if (CreateDirectoryW(path.c_str(), security.attributes())) {
      if (administrators_only_) made_folder_ = path;
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
      ThrowWindowsError("Cannot create the work folder", WideToUtf8(path), GetLastError());
    } else if (administrators_only_ && path != made_folder_) {
      // Made anew by this run or not used: one already there may have been made by the
      // user's own programs, which could then change the work files.
      throw QuilletError("Cannot use the work folder \"" + WideToUtf8(path) +
                         "\": it was there before this run");
    }
    // The folder itself, never what a link in its place points at.
    FileHandle handle(CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE) {
      ThrowWindowsError("Cannot use the work folder", WideToUtf8(path), GetLastError());
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) {
      ThrowWindowsError("Cannot use the work folder", WideToUtf8(path), GetLastError());
    }
    const char* wrong = nullptr;
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      wrong = "it is not a folder";
    } else if (!administrators_only_) {
      // (An administrators' folder was made by this run, with the access above.)
      wrong = WhyNotPrivate(handle.get(), sids, WideToUtf8(path));
    }
    if (wrong != nullptr) {
      throw QuilletError("Cannot use the work folder \"" + WideToUtf8(path) + "\": " + wrong);
    }
  }

  bool CanCreateFilesIn(const std::string& folder) override {
    std::wstring stem = Utf8ToWide(folder);
    if (!stem.empty() && stem.back() != L'\\' && stem.back() != L'/') stem += L'\\';
    stem += L"quillet-write-check-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    // A name no file has: the create fails on one that exists, and the next is tried.
    for (ULONGLONG attempt = GetTickCount64(), last = attempt + 16; attempt < last; ++attempt) {
      const std::wstring name = stem + std::to_wstring(attempt);
      HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return true;
      }
      if (GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    return false;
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

 private:
  // The administrators' work folder is of no use once its run ends (the next one makes
  // its own): it goes, with the files this run left in it. It was made by this run for
  // the Administrators alone, so what it holds is this run's.
  void RemoveMadeFolder() {
    WIN32_FIND_DATAW entry{};
    HANDLE search = FindFirstFileW((made_folder_ + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        // The run makes files alone there; anything else stays, and so does the folder.
        if (!(entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
          DeleteFileW((made_folder_ + L"\\" + entry.cFileName).c_str());
        }
      } while (FindNextFileW(search, &entry));
      FindClose(search);
    }
    RemoveDirectoryW(made_folder_.c_str());
  }

  // The private folder is the Administrators' (MakeAdministratorsFileSystem), made anew
  // by this run as `made_folder_`.
  bool administrators_only_;
  std::wstring made_folder_;
};

}  // namespace

std::unique_ptr<FileSystem> MakeNativeFileSystem() {
  return std::make_unique<Win32FileSystem>(false);
}

std::unique_ptr<FileSystem> MakeAdministratorsFileSystem() {
  return std::make_unique<Win32FileSystem>(true);
}

}  // namespace quillet
