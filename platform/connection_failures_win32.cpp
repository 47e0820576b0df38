// The count as a value of the updater's own key, beside the release record.

#include "platform/connection_failures.h"
#include "platform/updater_key_win32.h"

namespace quillet {

namespace {

constexpr const wchar_t* kCountValue = L"FailedConnections";

class RegistryConnectionFailures : public ConnectionFailures {
 public:
  std::uint64_t Count() override { return ReadUpdaterNumber(kCountValue); }
  void Record(std::uint64_t count) override { WriteUpdaterNumber(kCountValue, count); }
};

}  // namespace

std::unique_ptr<ConnectionFailures> MakeNativeConnectionFailures() {
  return std::make_unique<RegistryConnectionFailures>();
}

}  // namespace quillet
