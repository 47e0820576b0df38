// The release record as a value of the updater's own key under HKEY_CURRENT_USER; the
// registry writes a value in one step.

#include "platform/release_state.h"
#include "platform/updater_key_win32.h"

namespace quillet {

namespace {

constexpr const wchar_t* kSequenceValue = L"ReleaseSequence";

class RegistryReleaseState : public ReleaseState {
 public:
  std::uint64_t HighestSequence() override { return ReadUpdaterNumber(kSequenceValue); }
  void RecordSequence(std::uint64_t sequence) override {
    WriteUpdaterNumber(kSequenceValue, sequence);
  }
};

}  // namespace

std::unique_ptr<ReleaseState> MakeNativeReleaseState() {
  return std::make_unique<RegistryReleaseState>();
}

}  // namespace quillet
