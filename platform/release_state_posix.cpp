// The release record as a small file in the user's state folder, replaced by rename.

#include <string>
#include <utility>

#include "platform/release_state.h"
#include "platform/state_file_posix.h"

namespace quillet {

namespace {

constexpr const char* kFileName = "release-sequence";

class FileReleaseState : public ReleaseState {
 public:
  explicit FileReleaseState(std::string folder) : folder_(std::move(folder)) {}

  std::uint64_t HighestSequence() override { return ReadStateNumber(folder_, kFileName); }

  void RecordSequence(std::uint64_t sequence) override {
    WriteStateNumber(folder_, kFileName, sequence);
  }

 private:
  std::string folder_;
};

}  // namespace

std::unique_ptr<ReleaseState> MakeNativeReleaseState() {
  return std::make_unique<FileReleaseState>(UpdaterStateFolder());
}

}  // namespace quillet
