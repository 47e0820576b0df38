#pragma once

// What the updater remembers of the releases this user has accepted: the highest release
// sequence, so that a server replaying an older signed release page is caught. It is
// kept in the user's own state, never beside the product or in a shared folder:
//   Linux: "$XDG_STATE_HOME/quillet-updater/release-sequence" ($XDG_STATE_HOME by
//          default "~/.local/state");
//   Windows: the value "ReleaseSequence" of the updater's own key
//          "HKEY_CURRENT_USER\Software\MarnholdLabs\Quillet Updater".

#include <cstdint>
#include <memory>

namespace quillet {

class ReleaseState {
 public:
  virtual ~ReleaseState() = default;

  // The highest sequence recorded; 0 when none was. A record that cannot be read (a
  // damaged file, a value of another type) also reads as 0: the next accepted release
  // writes it anew, where refusing every release would leave the user stuck.
  virtual std::uint64_t HighestSequence() = 0;

  // Records `sequence` as the highest accepted, durably and in one step, so that a crash
  // leaves the old record or the new one. Throws QuilletError naming where it could not
  // be written.
  virtual void RecordSequence(std::uint64_t sequence) = 0;
};

// This user's record, where the comment above says; on Linux the environment is read
// when it is made.
std::unique_ptr<ReleaseState> MakeNativeReleaseState();

}  // namespace quillet
