/*
 * Takes in a hand-over file once: it checks the path, opens the file, checks what was opened,
 * reads it, deletes it and only then parses the text. The checks after opening, the reading and
 * the removal share one exclusive handle, so they concern the same file. A failure before the
 * removal step leaves the file in place; a parse failure comes after it is gone.
 */
#include "platform/hand_over_file_win32.h"

#include <windows.h>

#include <memory>

#include "platform/administrator_paths.h"
#include "platform/opened_path_win32.h"
#include "platform/quillet_error.h"
#include "platform/win32_text.h"

namespace quillet {
namespace {

// CreateFileW reports failure as INVALID_HANDLE_VALUE, which unique_ptr takes for a real handle
// and passes here.
struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

[[noreturn]] void Refuse(const std::string& path, std::string_view why) {
  throw QuilletError("Cannot take the settings handed over in \"" + path + "\": " +
                     std::string(why));
}

}  // namespace

HandOver TakeHandOverFile(const std::string& path) {
  if (!IsHandOverFilePath(path)) Refuse(path, "Quillet Updater never puts them there");
  const std::wstring wide = Utf8ToWide(path);
  // No sharing: nobody can write it, or give it another name, while it is read.
  std::unique_ptr<void, HandleCloser> file(
      CreateFileW(wide.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    ThrowWindowsError("Cannot read the settings handed over in", path, GetLastError());
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) {
    ThrowWindowsError("Cannot read the settings handed over in", path, GetLastError());
  }
  // The open did not follow a link at the path itself, so such a link shows up here by its own
  // attributes.
  if (GetFileType(file.get()) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    Refuse(path, "it is not a plain file");
  }
  if (info.nNumberOfLinks != 1) Refuse(path, "it has more than one name");
  if (!IsOpenedAt(file.get(), wide)) Refuse(path, "a folder on its way is a link");

  // One byte above the limit: a larger file fills all 262145 bytes, the loop stops there, and
  // ParseHandOver refuses the text by its size.
  std::string text(kMaxHandOverBytes + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(text.size() - filled);
    if (want == 0) break;
    if (!ReadFile(file.get(), text.data() + filled, want, &got, nullptr)) {
      ThrowWindowsError("Cannot read the settings handed over in", path, GetLastError());
    }
    if (got == 0) break;
    filled += got;
  }
  text.resize(filled);
  // Used once: the settings in it, a proxy password among them, do not stay behind. The
  // file checked above is the one removed, whatever now bears its name.
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(file.get(), FileDispositionInfo, &dispose, sizeof dispose)) {
    ThrowWindowsError("Cannot remove the settings handed over in", path, GetLastError());
  }
  // Closing the handle carries out the deletion, so it comes before the parse, which may throw.
  file.reset();
  return ParseHandOver(text);
}

}  // namespace quillet
