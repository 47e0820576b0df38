// Copying inside the kernel with copy_file_range: one copy from cache to cache instead of
// two through the process, or none where the file system shares blocks.

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file_copy.h"
#include "platform/quillet_error.h"

namespace quillet {

namespace {

// copy_file_range refuses files it cannot copy between (another file system on older
// kernels, special files, no support at all) before copying anything.
bool Unsupported(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
         error == EBADF;
}

}  // namespace

bool CopyInSystem(File& from, File& to) {
  const int in = static_cast<int>(from.handle_);
  const int out = static_cast<int>(to.handle_);
  std::uint64_t left = from.position_ < from.size_ ? from.size_ - from.position_ : 0;
  // Stops copying one piece at a time at this many bytes, well below what one call moves.
  constexpr std::uint64_t kMostPerCall = 1u << 30;
  bool copied = false;
  while (left > 0) {
    const ssize_t n = copy_file_range(in, nullptr, out, nullptr,
                                      static_cast<std::size_t>(std::min(left, kMostPerCall)), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (!copied && Unsupported(errno)) return false;
      ThrowIoError("Cannot write", to.path_, errno);
    }
    // The source shrank since it was opened: it ends here, as a read would.
    if (n == 0) break;
    copied = true;
    const auto moved = static_cast<std::uint64_t>(n);
    left -= moved;
    from.position_ += moved;
    to.position_ += moved;
    if (!to.bounded_ && to.position_ > to.size_) to.size_ = to.position_;
  }
  return true;
}

}  // namespace quillet
