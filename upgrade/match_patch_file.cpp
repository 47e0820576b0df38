#include "upgrade/match_patch_file.h"

#include <optional>

#include "platform/file.h"
#include "platform/quillet_error.h"
#include "upgrade/match_patch_apply.h"

namespace quillet {
namespace {

class FileBytes : public RandomAccessBytes {
 public:
  explicit FileBytes(File& file) : file_(file) {}
  std::uint64_t Size() const override { return file_.size(); }
  void ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    file_.Seek(offset);
    // The file is read no further than its size when opened: a file cut meanwhile.
    if (file_.Read(buffer, size) != size) {
      throw QuilletError("Cannot read \"" + file_.path() + "\": it ended early");
    }
  }

 private:
  File& file_;
};

class FileSink : public ByteSink {
 public:
  explicit FileSink(File& file) : file_(file) {}
  void Write(const void* data, std::size_t size) override { file_.Write(data, size); }

 private:
  File& file_;
};

}  // namespace

void ApplyMatchPatchFile(const std::string& old_path, std::uint32_t old_crc,
                         const std::string& patch_path, const std::string& new_path) {
  File old_file = File::Open(old_path, FileMode::kRead, "Cannot open");
  File patch = File::Open(patch_path, FileMode::kRead, "Cannot open");
  std::optional<File> new_file = File::Open(new_path, FileMode::kCreateNew, "Cannot create");
  try {
    FileBytes old_bytes(old_file);
    FileBytes patch_bytes(patch);
    FileSink sink(*new_file);
    ApplyMatchPatch(old_bytes, old_crc, patch_bytes, sink);
    new_file->Close();
  } catch (...) {
    new_file.reset();
    RemoveFile(new_path);
    throw;
  }
}

}  // namespace quillet
