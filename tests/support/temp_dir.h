#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillet::testing {

// A fresh folder of this user's under the system's temporary folder, removed with
// everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder in UTF-8, ending in "/".
  const std::string& path() const { return path_; }
  // path() + relative.
  std::string Join(std::string_view relative) const;

 private:
  std::string path_;
};

// The tests keep paths in UTF-8 strings, as the updater does. std::filesystem::path's
// own std::string conversions use the ANSI code page on Windows: cross with these.
std::filesystem::path PathFromUtf8(std::string_view text);
std::string Utf8FromPath(const std::filesystem::path& path);

// Whole-file helpers for fixtures; they fail the current test (and return "" / false)
// on I/O errors.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, std::string_view bytes);

}  // namespace quillet::testing
