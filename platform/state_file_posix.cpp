#include "platform/state_file_posix.h"

#include <charconv>
#include <optional>

#include "platform/file.h"
#include "platform/quillet_error.h"
#include "platform/user_files_posix.h"

namespace quillet {

namespace {

// Far more than the digits of any number: a larger file is not our record.
constexpr std::size_t kMaxRecordBytes = 64;

}  // namespace

std::string UpdaterStateFolder() {
  return BaseFolder("XDG_STATE_HOME", "/.local/state") + "/quillet-updater";
}

std::uint64_t ReadStateNumber(const std::string& folder, const std::string& name) {
  std::optional<File> file = File::TryOpen(folder + "/" + name, FileMode::kRead);
  if (!file || file->size() > kMaxRecordBytes) return 0;
  char text[kMaxRecordBytes];
  std::size_t size = 0;
  try {
    size = file->Read(text, sizeof text);
  } catch (const QuilletError&) {
    return 0;
  }
  while (size > 0 && text[size - 1] == '\n') --size;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text, text + size, number);
  return error == std::errc() && end == text + size ? number : 0;
}

void WriteStateNumber(const std::string& folder, const std::string& name, std::uint64_t number) {
  CreateFolders(folder);
  ReplaceFileContent(folder + "/" + name, std::to_string(number) + "\n");
}

}  // namespace quillet
