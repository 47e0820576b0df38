// The instance lock on Windows: the lock file in the user's work folder, opened with no
// sharing at all. A second open of it fails until the holder's handle closes, which the
// system does when the process ends, however it ends.

#include <windows.h>

#include "platform/instance_lock.h"
#include "platform/quillet_error.h"
#include "platform/win32_text.h"

namespace quillet {
namespace {

class ExclusiveFileLock : public InstanceLock {
 public:
  explicit ExclusiveFileLock(HANDLE handle) : handle_(handle) {}
  ~ExclusiveFileLock() override { CloseHandle(handle_); }
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<InstanceLock> InstanceLock::TryAcquire(const std::string& work_folder) {
  const std::string path = work_folder + "quillet.lock";
  // A link planted in place of the lock file is opened as the link, never followed.
  HANDLE handle = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr);
  if (handle != INVALID_HANDLE_VALUE) return std::make_unique<ExclusiveFileLock>(handle);
  const DWORD error = GetLastError();
  if (error == ERROR_SHARING_VIOLATION) return nullptr;
  ThrowWindowsError("Cannot open the lock file", path, error);
}

}  // namespace quillet
