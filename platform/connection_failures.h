#pragma once

// How many runs in a row could not reach the update server, so that a person is told
// only when that lasts (a laptop offline for a day is no news). Kept in the user's own
// state, beside the release record:
//   Linux: "$XDG_STATE_HOME/quillet-updater/failed-connections" ($XDG_STATE_HOME by
//          default "~/.local/state");
//   Windows: the value "FailedConnections" of the updater's own key
//          "HKEY_CURRENT_USER\Software\MarnholdLabs\Quillet Updater".

#include <cstdint>
#include <memory>

namespace quillet {

class ConnectionFailures {
 public:
  virtual ~ConnectionFailures() = default;

  // The runs counted; 0 when none were, or the record cannot be read.
  virtual std::uint64_t Count() = 0;
  // Records `count` in one step. Throws QuilletError naming where it could not be written.
  virtual void Record(std::uint64_t count) = 0;
};

// This user's record, where the comment above says; on Linux the environment is read
// when it is made.
std::unique_ptr<ConnectionFailures> MakeNativeConnectionFailures();

}  // namespace quillet
