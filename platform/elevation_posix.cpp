// Linux: the product lives in the user's own Wine prefix, which needs no other rights.

#include "platform/elevation.h"

namespace quillet {

namespace {

class NoElevation : public Elevation {
 public:
  bool CanStartAsAdministrator() override { return false; }
  bool StartAsAdministrator(const HandOver&) override { return false; }
  bool IsAdministratorRun() override { return false; }
  std::string WhyNotAdministratorFolder(const std::string&) override {
    return "this system has no administrator's run";
  }
};

}  // namespace

std::unique_ptr<Elevation> MakeNativeElevation(std::string, bool) {
  return std::make_unique<NoElevation>();
}

}  // namespace quillet
