#include "platform/state_file_posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/file.h"
#include "platform/home_folder_posix.h"
#include "platform/quillet_error.h"

namespace quillet {

namespace {

// Far more than the digits of any number: a larger file is not our record.
constexpr std::size_t kMaxRecordBytes = 64;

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

}  // namespace

// "$XDG_STATE_HOME", or "~/.local/state" where it is unset or not an absolute path (as
// the base directory convention says to ignore a relative one).
std::string UpdaterStateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  const std::string home = state != nullptr && state[0] == '/' ? std::string(state)
                                                               : HomeFolder() + "/.local/state";
  return home + "/quillet-updater";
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
  const std::string path = folder + "/" + name;
  const std::string fresh = path + ".new";
  RemoveFile(fresh);
  {
    File file = File::Open(fresh, FileMode::kCreateNew, "Cannot create");
    const std::string text = std::to_string(number) + "\n";
    try {
      file.Write(text.data(), text.size());
      file.Flush();
      file.Close();
    } catch (const QuilletError&) {
      RemoveFile(fresh);
      throw;
    }
  }
  if (rename(fresh.c_str(), path.c_str()) != 0) {
    const int error = errno;
    RemoveFile(fresh);
    ThrowIoError("Cannot write", path, error);
  }
}

}  // namespace quillet
