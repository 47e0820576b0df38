#include "platform/user_files_posix.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/file.h"
#include "platform/home_folder_posix.h"
#include "platform/quillet_error.h"

namespace quillet {

std::string BaseFolder(const char* variable, std::string_view fallback) {
  const char* folder = std::getenv(variable);
  if (folder != nullptr && folder[0] == '/') return folder;
  return HomeFolder() + std::string(fallback);
}

void CreateFolders(const std::string& path) {
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string folder = path.substr(0, end);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      ThrowIoError("Cannot create the folder", folder, errno);
    }
    if (end == std::string::npos) return;
  }
}

void ReplaceFileContent(const std::string& path, std::string_view content) {
  const std::string fresh = path + ".new";
  RemoveFile(fresh);
  {
    File file = File::Open(fresh, FileMode::kCreateNew, "Cannot create");
    try {
      file.Write(content.data(), content.size());
      file.Flush();
      file.Close();
    } catch (const QuilletError&) {
      RemoveFile(fresh);
      throw;
    }
  }
  if (std::rename(fresh.c_str(), path.c_str()) != 0) {
    const int error = errno;
    RemoveFile(fresh);
    ThrowIoError("Cannot write", path, error);
  }
}

}  // namespace quillet
