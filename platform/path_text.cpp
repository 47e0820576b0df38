/*
 * Splits native paths purely as text, without touching the disk; folder and file name are cut at
 * the same last separator, so joined they give the path back.
 */
#include "platform/path_text.h"

namespace quillet {

namespace {

// Position of the last separator, npos when there is none.
std::string_view::size_type LastSeparator(std::string_view path) {
  // The test comes before the decrement, so index 0 is still visited and an empty path skips the
  // loop.
  for (std::string_view::size_type i = path.size(); i-- > 0;) {
    if (IsPathSeparator(path[i])) return i;
  }
  return std::string_view::npos;
}

}  // namespace

bool IsPathSeparator(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

std::string FolderOf(std::string_view path) {
  const auto separator = LastSeparator(path);
  return separator == std::string_view::npos ? std::string() : std::string(path.substr(0, separator + 1));
}

std::string FileNameOf(std::string_view path) {
  const auto separator = LastSeparator(path);
  return std::string(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

std::string WithSeparator(std::string folder) {
  if (folder.empty() || !IsPathSeparator(folder.back())) folder += kPathSeparator;
  return folder;
}

std::string BaseNameOf(std::string_view path) {
  std::string name = FileNameOf(path);
  // Only the last dot counts: "a.tar.gz" gives "a.tar", and ".profile" gives "".
  const std::string::size_type dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

}  // namespace quillet
