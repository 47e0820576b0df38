// The release record as a small file in the user's state folder, replaced by rename.

#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "platform/file.h"
#include "platform/quillet_error.h"
#include "platform/release_state.h"
#include "platform/user_files_posix.h"

namespace quillet {

namespace {

constexpr const char* kFolderName = "quillet-updater";
constexpr const char* kFileName = "release-sequence";
// Far more than the digits of any sequence: a larger file is not our record.
constexpr std::size_t kMaxRecordBytes = 64;

class FileReleaseState : public ReleaseState {
 public:
  explicit FileReleaseState(std::string folder)
      : folder_(std::move(folder)), path_(folder_ + "/" + kFileName) {}

  std::uint64_t HighestSequence() override {
    std::optional<File> file = File::TryOpen(path_, FileMode::kRead);
    if (!file || file->size() > kMaxRecordBytes) return 0;
    char text[kMaxRecordBytes];
    std::size_t size = 0;
    try {
      size = file->Read(text, sizeof text);
    } catch (const QuilletError&) {
      return 0;
    }
    while (size > 0 && text[size - 1] == '\n') --size;
    std::uint64_t sequence = 0;
    const auto [end, error] = std::from_chars(text, text + size, sequence);
    return error == std::errc() && end == text + size ? sequence : 0;
  }

  void RecordSequence(std::uint64_t sequence) override {
    CreateFolders(folder_);
    ReplaceFileContent(path_, std::to_string(sequence) + "\n");
  }

 private:
  std::string folder_;
  std::string path_;
};

}  // namespace

std::unique_ptr<ReleaseState> MakeNativeReleaseState() {
  return std::make_unique<FileReleaseState>(BaseFolder("XDG_STATE_HOME", "/.local/state") + "/" +
                                            kFolderName);
}

}  // namespace quillet
