#include "upgrade/patch_container.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <utility>

#include "platform/file.h"
#include "platform/quillet_error.h"
#include "platform/sparse_writer.h"
#include "upgrade/crc32.h"
#include "upgrade/read_ahead.h"

namespace quillet {

namespace {

// The container's data is read on a helper thread while the chunk before is written.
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

// Copies `in` to the new file `out` by its data ranges: its holes, and zero blocks in its
// data, stay holes, so a container of a small release takes about the room of its changes.
void CopySparse(File& in, File& out) {
  SparseWriter writer(out);
  std::uint64_t at = 0;
  while (const std::optional<ByteRange> data = in.NextData(at)) {
    writer.Skip(data->begin - at);
    in.Seek(data->begin);
    std::uint64_t left = data->end - data->begin;
    ReadAhead chunks({[&in, &left](void* buffer, std::size_t size) {
                       const std::size_t got =
                           in.Read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(size, left)));
                       left -= got;
                       return got;
                     }},
                     kCopyChunk, kCopySlots);
    for (auto parts = chunks.Next(); !parts.empty(); parts = chunks.Next()) {
      writer.Write(parts[0].data(), parts[0].size());
    }
    at = data->end;
  }
  writer.Skip(in.size() - at);
  writer.Finish();
}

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
  CopySparse(in, copy.file());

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
