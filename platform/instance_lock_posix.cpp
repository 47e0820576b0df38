// The instance lock as flock() on a file in the user's private work folder. flock locks
// belong to the open file description, so the lock is the process's alone and ends
// with the descriptor, even when the process is killed.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/instance_lock.h"
#include "platform/quillet_error.h"

namespace quillet {
namespace {

class FlockInstanceLock : public InstanceLock {
 public:
  explicit FlockInstanceLock(int fd) : fd_(fd) {}
  ~FlockInstanceLock() override { close(fd_); }
  FlockInstanceLock(const FlockInstanceLock&) = delete;
  FlockInstanceLock& operator=(const FlockInstanceLock&) = delete;

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<InstanceLock> InstanceLock::TryAcquire(const std::string& work_folder) {
  const std::string path = work_folder + "quillet.lock";
  // O_NOFOLLOW: a link planted in place of the lock file is refused, not followed.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) ThrowIoError("Cannot open the lock file", path, errno);
  auto lock = std::make_unique<FlockInstanceLock>(fd);
  int result;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return lock;
  if (errno == EWOULDBLOCK) return nullptr;
  ThrowIoError("Cannot lock the lock file", path, errno);
}

}  // namespace quillet
