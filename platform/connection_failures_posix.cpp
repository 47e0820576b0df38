// The count as a small file in the user's state folder, beside the release record.

#include <string>
#include <utility>

#include "platform/connection_failures.h"
#include "platform/state_file_posix.h"

namespace quillet {

namespace {

constexpr const char* kFileName = "failed-connections";

class FileConnectionFailures : public ConnectionFailures {
 public:
  explicit FileConnectionFailures(std::string folder) : folder_(std::move(folder)) {}

  std::uint64_t Count() override { return ReadStateNumber(folder_, kFileName); }
  void Record(std::uint64_t count) override { WriteStateNumber(folder_, kFileName, count); }

 private:
  std::string folder_;
};

}  // namespace

std::unique_ptr<ConnectionFailures> MakeNativeConnectionFailures() {
  return std::make_unique<FileConnectionFailures>(UpdaterStateFolder());
}

}  // namespace quillet
