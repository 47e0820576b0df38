#include "upgrade/patch_container.h"

#include <array>
#include <cerrno>
#include <utility>

#include "platform/file.h"
#include "platform/file_copy.h"
#include "platform/quillet_error.h"
#include "upgrade/crc32.h"
#include "upgrade/read_ahead.h"

namespace quillet {

namespace {

// Where the system cannot copy by itself, the container is read on a helper thread while
// the chunk before is written.
constexpr std::size_t kCopyChunk = 1024 * 1024;
constexpr std::size_t kCopySlots = 3;

// Removes a file being written unless it was completed.
class PartialCopy {
 public:
  explicit PartialCopy(File file) : file_(std::move(file)) {}
  ~PartialCopy() {
    if (!kept_) RemoveFile(file_.path());
  }
  PartialCopy(const PartialCopy&) = delete;
  PartialCopy& operator=(const PartialCopy&) = delete;
  File& file() { return file_; }
  void Keep() { kept_ = true; }

 private:
  File file_;
  bool kept_ = false;
};

}  // namespace

std::string PatchName(std::uint32_t crc) {
  // Appended piece by piece: GCC 12 at -O3 misreports "literal + temporary" (-Wrestrict).
  std::string name = "C";
  name += Crc32Hex(crc);
  name += ".ptc";
  return name;
}

PatchTrailer ReadPatchTrailer(const std::string& path) {
  // Opened for writing too, like the product files: a container that may only be read
  // fails here rather than later.
  File file = File::Open(path, FileMode::kReadWrite, "Cannot open");
  if (file.size() <= kTrailerSize) return {};

  std::array<unsigned char, kTrailerSize> bytes{};
  file.Seek(file.size() - kTrailerSize);
  if (file.Read(bytes.data(), bytes.size()) != bytes.size()) {
    // A short read means the file shrank under us: as wrong as a read error.
    ThrowIoError("Cannot read", path, EIO);
  }
  return ParsePatchTrailer(bytes.data(), bytes.size());
}

bool CheckPatch(const std::string& container_path, const std::string& work_folder,
                const ErrorDialog& show_error) {
  if (!PathExists(container_path)) {
    if (show_error) show_error("File does not exist [" + container_path + "]");
    return false;
  }
  // A byte-for-byte copy, created anew: whatever had the name before goes first, and no
  // half copy is left to be mistaken for a patch.
  File in = File::Open(container_path, FileMode::kRead, "Cannot open");
  const std::string body_path = work_folder + kPatchBodyName;
  RemoveFile(body_path);
  PartialCopy copy(File::Open(body_path, FileMode::kCreateNew, "Cannot create"));
  if (!CopyInSystem(in, copy.file())) {
    ReadAhead chunks({[&in](void* buffer, std::size_t size) { return in.Read(buffer, size); }},
                     kCopyChunk, kCopySlots);
    for (auto parts = chunks.Next(); !parts.empty(); parts = chunks.Next()) {
      if (!parts[0].empty()) copy.file().Write(parts[0].data(), parts[0].size());
    }
  }

  const PatchTrailer trailer = ReadPatchTrailer(container_path);
  const bool valid = IsValidPatchTrailer(trailer);
  if (valid) {
    const std::uint64_t size = copy.file().size();
    copy.file().Truncate(size > kTrailerSize ? size - kTrailerSize : 0);
  }
  copy.file().Close();
  copy.Keep();
  return valid;
}

bool VerifyPatchedFile(const std::string& new_file, const std::string& container_path) {
  PatchTrailer trailer = ReadPatchTrailer(container_path);
  FileChecksum checksum = FileCrc32(new_file);
  // An unreadable new file is never the one the container promises, even when the
  // promised checksum happens to be 0.
  return checksum.ok && checksum.crc == trailer.NewFileCrc;
}

}  // namespace quillet
