// The release record as a small file in the user's state folder, replaced by rename.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "platform/file.h"
#include "platform/home_folder_posix.h"
#include "platform/quillet_error.h"
#include "platform/release_state.h"

namespace quillet {

namespace {

constexpr const char* kFolderName = "quillet-updater";
constexpr const char* kFileName = "release-sequence";
// Far more than the digits of any sequence: a larger file is not our record.
constexpr std::size_t kMaxRecordBytes = 64;

// "$XDG_STATE_HOME", or "~/.local/state" where it is unset or not an absolute path (as
// the base directory convention says to ignore a relative one).
std::string StateHome() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return state;
  return HomeFolder() + "/.local/state";
}

// Creates every missing folder of `path`, each for the user alone.
void CreateFolders(const std::string& path) {
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string folder = path.substr(0, end);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      ThrowIoError("Cannot create the folder", folder, errno);
    }
    if (end == std::string::npos) return;
  }
}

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
    const std::string fresh = path_ + ".new";
    RemoveFile(fresh);
    {
      File file = File::Open(fresh, FileMode::kCreateNew, "Cannot create");
      const std::string text = std::to_string(sequence) + "\n";
      try {
        file.Write(text.data(), text.size());
        file.Flush();
        file.Close();
      } catch (const QuilletError&) {
        RemoveFile(fresh);
        throw;
      }
    }
    if (rename(fresh.c_str(), path_.c_str()) != 0) {
      const int error = errno;
      RemoveFile(fresh);
      ThrowIoError("Cannot write", path_, error);
    }
  }

 private:
  std::string folder_;
  std::string path_;
};

}  // namespace

std::unique_ptr<ReleaseState> MakeNativeReleaseState() {
  return std::make_unique<FileReleaseState>(StateHome() + "/" + kFolderName);
}

}  // namespace quillet
