#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/http_client.h"

namespace quillet {

// A receive stream into a file that it creates or empties. Owns the open file and closes
// it at the latest when it goes away.
class FileReceiveStream : public ReceiveStream {
 public:
  // Throws QuilletError naming `path` and the system's reason when the file cannot be
  // created (missing or read-only folder, a folder of that name...).
  explicit FileReceiveStream(std::string path);
  ~FileReceiveStream() override;
  FileReceiveStream(const FileReceiveStream&) = delete;
  FileReceiveStream& operator=(const FileReceiveStream&) = delete;

  bool Write(const char* data, std::size_t size) override;

  // Flushes and closes the file. False when a write or the flush failed, so that a
  // transfer the client saw as complete still counts as failed when the bytes did not
  // all reach the file. Later calls return the first result.
  bool Close();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  bool write_failed_ = false;
  bool closed_ok_ = false;
};

}  // namespace quillet
