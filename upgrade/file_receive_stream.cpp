#include "upgrade/file_receive_stream.h"

#include <cerrno>
#include <utility>

#include "platform/quillet_error.h"

namespace quillet {

FileReceiveStream::FileReceiveStream(std::string path) : path_(std::move(path)) {
  errno = 0;
  file_ = std::fopen(path_.c_str(), "wb");
  if (file_ == nullptr) ThrowIoError("Cannot create file", path_, errno != 0 ? errno : EIO);
}

FileReceiveStream::~FileReceiveStream() { Close(); }

bool FileReceiveStream::Write(const char* data, std::size_t size) {
  if (file_ == nullptr || write_failed_) return false;
  if (size != 0 && std::fwrite(data, 1, size, file_) != size) write_failed_ = true;
  return !write_failed_;
}

bool FileReceiveStream::Close() {
  if (file_ != nullptr) {
    bool flushed = std::fflush(file_) == 0;
    bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    closed_ok_ = flushed && closed && !write_failed_;
  }
  return closed_ok_;
}

}  // namespace quillet
