// The package manager updates the Linux updater: it never replaces itself.

#include "platform/self_replacement.h"

namespace quillet {
namespace {

class PackagedProgram : public SelfReplacement {
 public:
  std::optional<std::string> ProgramPath() override { return std::nullopt; }
  bool ReplaceProgram(const std::string&, const std::string&) override { return false; }
  std::optional<int> RunProgram(const std::vector<std::string>&) override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<SelfReplacement> MakeNativeSelfReplacement() {
  return std::make_unique<PackagedProgram>();
}

}  // namespace quillet
