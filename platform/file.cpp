// What File does the same way on every system; the calls that reach the system are in
// file_posix.cpp and file_win32.cpp.

#include "platform/file.h"

#include <utility>

namespace quillet {

File::File(std::string path, std::intptr_t handle, std::uint64_t size, bool bounded)
    : path_(std::move(path)), handle_(handle), size_(size), bounded_(bounded) {}

File::File(File&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, -1)),
      size_(other.size_),
      position_(other.position_),
      bounded_(other.bounded_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
    size_ = other.size_;
    position_ = other.position_;
    bounded_ = other.bounded_;
  }
  return *this;
}

File::~File() { Release(); }

std::size_t File::ReadableSize(std::size_t size) const {
  if (!bounded_) return size;
  const std::uint64_t left = position_ < size_ ? size_ - position_ : 0;
  return size > left ? static_cast<std::size_t>(left) : size;
}

}  // namespace quillet
