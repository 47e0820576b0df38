#include "upgrade/patch_container.h"

#include <array>
#include <cerrno>
#include <memory>
#include <utility>

#include "platform/file.h"
#include "platform/quillet_error.h"
#include "upgrade/CRC.h"

namespace quillet {

namespace {

constexpr std::size_t kCopyChunk = 1024 * 1024;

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
  std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
  for (;;) {
    const std::size_t got = in.Read(buffer.get(), kCopyChunk);
    if (got > 0) copy.file().Write(buffer.get(), got);
    if (got < kCopyChunk) break;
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
