#pragma once

#include <memory>
#include <string>

namespace quillet {

// One updater at a time per user: two would share the work files in the user's work
// folder and spoil each other's containers. The lock is held for the life of the
// object and released by the system when the process ends, however it ends.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;

  // Takes the lock "quillet.lock" in `work_folder` (native, ending in the separator,
  // already made private with FileSystem::EnsurePrivateFolder). Returns nullptr when
  // another process holds it; throws QuilletError when the lock file cannot be opened.
  static std::unique_ptr<InstanceLock> TryAcquire(const std::string& work_folder);
};

}  // namespace quillet
