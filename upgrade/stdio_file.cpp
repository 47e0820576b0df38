/*
 * Opens a stdio file or throws with errno's reason, and turns buffering off before the first read
 * or write.
 */
#include "upgrade/stdio_file.h"

#include <cerrno>

#include "platform/quillet_error.h"

namespace quillet {

StdioFile OpenOrThrow(const std::string& path, const char* mode, std::string_view action) {
  StdioFile file(std::fopen(path.c_str(), mode));
  if (!file) ThrowIoError(action, path, errno);
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  return file;
}

}  // namespace quillet
