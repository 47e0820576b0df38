/*
 * Applies a match patch between files on disk. Adapters turn open files into the RandomAccessBytes
 * and ByteSink that ApplyMatchPatch works on, with an empty MemoryBytes standing in when there is
 * no old file. The new file is created once the inputs are open and filled through the sink, which
 * also reports progress; an exception after that closes and deletes it before reaching the caller.
 */
#include "upgrade/match_patch_file.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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
    // Each read sets the file position itself, so offsets may come in any order.
    file_.Seek(offset);
    // The file is read no further than its size when opened: a file cut meanwhile.
    if (file_.Read(buffer, size) != size) {
      throw QuilletError("Cannot read \"" + file_.path() + "\": it ended early");
    }
  }

 private:
  File& file_;
};

// Writes the new file and tells how far it has come.
class FileSink : public ByteSink {
 public:
  FileSink(File& file, std::uint64_t total,
           const std::function<void(std::int64_t percent)>& on_progress)
      : file_(file), total_(total), on_progress_(on_progress) {}
  // Progress is rounded down: a third written reports 33. NewFileWriter makes no empty writes, so
  // a new file of no bytes finishes without a report.
  void Write(const void* data, std::size_t size) override {
    file_.Write(data, size);
    written_ += size;
    // The header bounds the writes by the new file's size, so total_ is not 0 here.
    if (on_progress_) on_progress_(static_cast<std::int64_t>(written_ * 100.0 / total_));
  }

 private:
  File& file_;
  const std::uint64_t total_;
  const std::function<void(std::int64_t percent)>& on_progress_;
  std::uint64_t written_ = 0;
};

}  // namespace

MatchPatchHeader ApplyMatchPatchFile(const std::optional<std::string>& old_path,
                                     std::uint32_t old_crc, const std::string& patch_path,
                                     const std::string& new_path,
                                     const std::function<void(std::int64_t percent)>& on_progress) {
  std::optional<File> old_file;
  if (old_path) old_file = File::Open(*old_path, FileMode::kRead, "Cannot open");
  File patch = File::Open(patch_path, FileMode::kRead, "Cannot open");
  // Opened outside the try: when something already has this name, the handler must not run, as it
  // would delete that file.
  std::optional<File> new_file = File::Open(new_path, FileMode::kCreateNew, "Cannot create");
  try {
    MemoryBytes nothing({});
    std::optional<FileBytes> old_file_bytes;
    if (old_file) old_file_bytes.emplace(*old_file);
    RandomAccessBytes& old_bytes =
        old_file_bytes ? static_cast<RandomAccessBytes&>(*old_file_bytes) : nothing;
    FileBytes patch_bytes(patch);
    std::string header_bytes(
        static_cast<std::size_t>(std::min<std::uint64_t>(patch.size(), kMatchPatchHeaderSize)), '\0');
    patch_bytes.ReadAt(0, header_bytes.data(), header_bytes.size());
    // Parsed here as well as in ApplyMatchPatch, because the sink needs the new size for its
    // percentages and the caller gets the header back.
    const MatchPatchHeader header = ParseMatchPatchHeader(header_bytes, patch.size());
    FileSink sink(*new_file, header.new_size, on_progress);
    ApplyMatchPatch(old_bytes, old_crc, patch_bytes, sink);
    // Closed inside the try, so that an exception from closing also removes the file.
    new_file->Close();
    return header;
  } catch (...) {
    // Closed before it is removed, since Windows generally refuses to delete a file held open.
    new_file.reset();
    RemoveFile(new_path);
    throw;
  }
}

}  // namespace quillet
