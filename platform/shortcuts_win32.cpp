// Shortcuts on Windows: the folder walk reads the file attributes the system keeps, and a
// shortcut is read by the shell's own link object.

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlguid.h>
#include <shobjidl.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/com_win32.h"
#include "platform/shortcuts.h"
#include "platform/win32_text.h"

namespace quillet {
namespace {

class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) : handle_(handle) {}
  ~FindHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) FindClose(handle_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

bool SameNameIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

void Search(const std::wstring& folder, const std::wstring& file_name,
            std::vector<std::string>& found, const std::function<void()>& pump) {
  if (pump) pump();
  std::vector<std::wstring> subfolders;
  WIN32_FIND_DATAW entry;
  FindHandle search(FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &entry,
                                     FindExSearchNameMatch, nullptr, 0));
  if (search.get() == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = entry.cFileName;
    const DWORD attributes = entry.dwFileAttributes;
    if (attributes & FILE_ATTRIBUTE_SYSTEM) continue;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Links and junctions are not followed: they can lead anywhere on the disk, and
      // back into the menu itself.
      if ((attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
          name.front() != L'.') {
        subfolders.push_back(name);
      }
    } else if (SameNameIgnoringCase(name, file_name)) {
      found.push_back(WideToUtf8(folder + name));
    }
  } while (FindNextFileW(search.get(), &entry));
  // A folder's own matches come before those of its subfolders.
  for (const std::wstring& subfolder : subfolders) {
    Search(folder + subfolder + L"\\", file_name, found, pump);
  }
}

class Win32Shortcuts : public Shortcuts {
 public:
  void FindShortcuts(const std::string& folder, std::string_view file_name,
                     std::vector<std::string>& found, const std::function<void()>& pump) override {
    if (folder.empty()) return;
    std::wstring start = Utf8ToWide(folder);
    if (start.back() != L'\\' && start.back() != L'/') start += L'\\';
    Search(start, Utf8ToWide(file_name), found, pump);
  }

  std::optional<std::string> ResolveShortcut(const std::string& shortcut_path) override {
    if (!EnsureCom()) return std::nullopt;
    IShellLinkW* raw_link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&raw_link)))) {
      return std::nullopt;
    }
    ComPtr<IShellLinkW> link(raw_link);
    IPersistFile* raw_file = nullptr;
    if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&raw_file)))) {
      return std::nullopt;
    }
    ComPtr<IPersistFile> file(raw_file);
    if (FAILED(file->Load(Utf8ToWide(shortcut_path).c_str(), STGM_READ))) return std::nullopt;
    // The link object's own limit: 259 characters and the terminator.
    wchar_t target[MAX_PATH] = {};
    if (link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH) != S_OK || target[0] == L'\0') {
      return std::nullopt;
    }
    return WideToUtf8(target);
  }
};

}  // namespace

std::unique_ptr<Shortcuts> MakeNativeShortcuts() { return std::make_unique<Win32Shortcuts>(); }

}  // namespace quillet
