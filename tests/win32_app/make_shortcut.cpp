// quillet-make-shortcut: writes a shortcut below the all-users Start Menu the way an
// installer does, through the shell's own IShellLinkW.
//   quillet-make-shortcut.exe RELATIVE\PATH\NAME.lnk TARGET
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <string>

namespace {

// Holds one COM reference and releases it when the scope ends. A copy would release the same
// reference twice, so keep it a plain local whose `object` is filled through its address.
template <typename T>
struct Released {
  T* object = nullptr;
  ~Released() {
    if (object != nullptr) object->Release();
  }
};

// Declared first in wmain so that it is destroyed last: COM must stay up until the interface
// pointers declared after it have been released. CoUninitialize is called only to balance a
// successful start.
struct ComLibrary {
  ComLibrary() { ok = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); }
  ~ComLibrary() {
    if (ok) CoUninitialize();
  }
  bool ok = false;
};

struct TaskMemory {
  wchar_t* text = nullptr;
  // CoTaskMemFree ignores null, so this also holds when no path was returned.
  ~TaskMemory() { CoTaskMemFree(text); }
};

int Fail(const char* what) {
  std::fprintf(stderr, "quillet-make-shortcut: %s\n", what);
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
  if (argc != 3) return Fail("usage: quillet-make-shortcut.exe RELATIVE\\NAME.lnk TARGET");
  ComLibrary com;
  if (!com.ok) return Fail("COM did not start");
  TaskMemory start_menu;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_CommonStartMenu, KF_FLAG_CREATE, nullptr,
                                  &start_menu.text))) {
    return Fail("no all-users Start Menu folder");
  }
  // The separator added here means `path` contains at least one backslash, so the search for the
  // last one below succeeds. For "Tools\Quillet.lnk" the folder to make is the Start Menu's
  // "Tools".
  const std::wstring path = std::wstring(start_menu.text) + L"\\" + argv[1];
  const std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
  // Creates missing parent folders too. A folder left by an earlier run is no failure.
  const int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) return Fail("cannot make the folder");

  Released<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link.object)))) {
    return Fail("no shell link object");
  }
  const std::wstring target = argv[2];
  link.object->SetPath(target.c_str());
  link.object->SetWorkingDirectory(target.substr(0, target.find_last_of(L'\\')).c_str());
  Released<IPersistFile> file;
  if (FAILED(link.object->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.object))) ||
      FAILED(file.object->Save(path.c_str(), TRUE))) {
    return Fail("cannot save the shortcut");
  }
  std::fwprintf(stdout, L"%ls\n", path.c_str());
  return 0;
}
