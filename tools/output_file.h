#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"

namespace quillet {

// A new file written in large pieces, removed again unless Commit() renamed it into
// place. Throws QuilletError naming the file when it cannot be created or written.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(const void* data, std::size_t size);

  // Writes what is left, closes the file and renames it to `destination`.
  void Commit(const std::string& destination);

 private:
  void Drain();

  std::string path_;
  std::optional<File> file_;
  std::vector<char> buffer_;
  bool committed_ = false;
};

// True when both paths name one existing file.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace quillet
