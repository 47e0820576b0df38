/*
 * Gives each test a private folder and the helpers to fill and read it. TempDir keeps its path as
 * UTF-8 text, and each step that touches the disk crosses to a filesystem path through
 * PathFromUtf8. Failures to make a folder, read or write are reported as non-fatal test failures,
 * so the calling test runs on.
 */
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace quillet::testing {

TempDir::TempDir() {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  std::random_device seed;
  std::mt19937 random(seed());
  // Retries only while names are taken; a real error, including one from finding the base folder,
  // ends the loop.
  for (int attempt = 0; attempt < 100 && !error; ++attempt) {
    const std::filesystem::path folder =
        base / ("quillet-test-" + std::to_string(random() % 1'000'000'000));
    // False without an error: the name is taken, try another.
    if (std::filesystem::create_directory(folder, error)) {
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, error);
      path_ = Utf8FromPath(folder) + "/";
      return;
    }
  }
  ADD_FAILURE() << "cannot create a temporary folder under " << Utf8FromPath(base) << ": "
                << error.message();
}

TempDir::~TempDir() {
  // An empty path means that the constructor failed and there is no folder to remove.
  if (path_.empty()) return;
  std::error_code ignored;
  // Tests may leave read-only files or folders behind; make them removable first.
  const std::filesystem::path folder = PathFromUtf8(path_);
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // A folder is visited before the iterator steps into it, so the rights added here are in place
    // when the next increment opens it.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(folder, ignored);
}

std::string TempDir::Join(std::string_view relative) const {
  return path_ + std::string(relative);
}

std::filesystem::path PathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string ReadFileBytes(const std::string& path) {
  // Binary mode matters on Windows, where text mode would change line endings and so the bytes
  // compared.
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  // Missing parent folders are made too, so a test can write "a/b.bin" straight away.
  std::filesystem::create_directories(PathFromUtf8(path).parent_path());
  std::ofstream out(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

}  // namespace quillet::testing
