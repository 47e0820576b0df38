// Copying inside the kernel with copy_file_range. File systems that share blocks between
// files (btrfs, XFS) give the copy the source's blocks, so it costs next to nothing;
// elsewhere the kernel copies from cache to cache without the bytes passing through the
// process.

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

bool CopyRangeInSystem(File& from, File& to, std::uint64_t offset, std::uint64_t length) {
  const int in = static_cast<int>(from.handle_);
  const int out = static_cast<int>(to.handle_);
  // A file opened for reading ends where it ended when it was opened.
  const std::uint64_t source_end = from.bounded_ ? from.size_ : offset + length;
  std::uint64_t left = offset < source_end ? std::min(length, source_end - offset) : 0;
  // Asked for in pieces of at most this much; a call may move less than asked anyway.
  constexpr std::uint64_t kMostPerCall = 1u << 30;
  auto in_offset = static_cast<off_t>(offset);
  auto out_offset = static_cast<off_t>(offset);
  bool copied = false;
  while (left > 0) {
    const ssize_t n = copy_file_range(in, &in_offset, out, &out_offset,
                                      static_cast<std::size_t>(std::min(left, kMostPerCall)), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (!copied && Unsupported(errno)) return false;
      ThrowIoError("Cannot write", to.path_, errno);
    }
    // The source shrank since it was opened: it ends here, as a read would.
    if (n == 0) break;
    copied = true;
    left -= static_cast<std::uint64_t>(n);
  }
  const auto end = static_cast<std::uint64_t>(out_offset);
  if (!to.bounded_ && end > to.size_) to.size_ = end;
  return true;
}

}  // namespace quillet
