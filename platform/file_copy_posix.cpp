// Copying inside the kernel with copy_file_range, where the file system shares blocks
// between files, so that the copy costs next to nothing. Elsewhere the kernel copies
// from cache to cache on one core, which measured slower than a read on one thread
// beside a write on another (ext4 and tmpfs alike), so the caller copies itself.

#include <linux/magic.h>
#include <sys/vfs.h>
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

// File systems that can give a copy the source's blocks.
bool SharesBlocks(int fd) {
  constexpr long kXfsMagic = 0x58465342;  // "XFSB"; not in <linux/magic.h>
  struct statfs info;
  if (fstatfs(fd, &info) != 0) return false;
  return info.f_type == BTRFS_SUPER_MAGIC || info.f_type == kXfsMagic;
}

}  // namespace

bool CopyInSystem(File& from, File& to) {
  const int in = static_cast<int>(from.handle_);
  const int out = static_cast<int>(to.handle_);
  if (!SharesBlocks(in) || !SharesBlocks(out)) return false;
  std::uint64_t left = from.position_ < from.size_ ? from.size_ - from.position_ : 0;
  // Asked for in pieces of at most this much; a call may move less than asked anyway.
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
