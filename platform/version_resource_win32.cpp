// Version resources of files on Windows: the file is mapped and handed to the same
// bounded PE reader as on Linux, so both builds give the same answer for the same file.

#include <windows.h>

#include <memory>

#include "platform/version_resource.h"
#include "platform/win32_text.h"

namespace quillet {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct ViewUnmapper {
  void operator()(const void* view) const { UnmapViewOfFile(view); }
};

class Win32VersionResources : public VersionResources {
 public:
  std::optional<std::string> FileVersionString(const std::string& path) override {
    Handle file(CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return std::nullopt;
    // Only files on a disk: a pipe or a device would block or never end.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return std::nullopt;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) return std::nullopt;
    if (size.QuadPart == 0) return FileVersionStringFromImage(nullptr, 0);
    // Mapped rather than read: the reader touches only the headers and the resource
    // section of what may be a very large file.
    Handle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (mapping == nullptr) return std::nullopt;
    std::unique_ptr<const void, ViewUnmapper> view(
        MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
    if (view == nullptr) return std::nullopt;
    return FileVersionStringFromImage(static_cast<const unsigned char*>(view.get()),
                                      static_cast<std::size_t>(size.QuadPart));
  }
};

}  // namespace

std::unique_ptr<VersionResources> MakeNativeVersionResources() {
  return std::make_unique<Win32VersionResources>();
}

}  // namespace quillet
