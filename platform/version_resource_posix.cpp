// Version resources of files on a POSIX file system: the file is mapped and handed to the
// bounded PE reader.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <memory>

#include "platform/file_descriptor_posix.h"
#include "platform/version_resource.h"

namespace quillet {
namespace {

class PosixVersionResources : public VersionResources {
 public:
  std::optional<std::string> FileVersionString(const std::string& path) override;
};

}  // namespace

std::unique_ptr<VersionResources> MakeNativeVersionResources() {
  return std::make_unique<PosixVersionResources>();
}

std::optional<std::string> PosixVersionResources::FileVersionString(const std::string& path) {
  // Without waiting: a pipe would block the open, and only a regular file is read.
  const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.valid()) return std::nullopt;
  struct stat info;
  if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (info.st_size == 0) return FileVersionStringFromImage(nullptr, 0);
  // Mapped rather than read: the reader touches only the headers and the resource
  // section, so a product file of hundreds of MiB costs neither the time nor the memory
  // of reading it whole.
  const auto size = static_cast<std::size_t>(info.st_size);
  void* mapping = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
  if (mapping == MAP_FAILED) return std::nullopt;
  struct Unmapper {
    void* address;
    std::size_t size;
    ~Unmapper() { munmap(address, size); }
  } unmapper{mapping, size};
  return FileVersionStringFromImage(static_cast<const unsigned char*>(mapping), size);
}

}  // namespace quillet
