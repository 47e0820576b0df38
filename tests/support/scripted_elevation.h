#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/elevation.h"

namespace quillet::testing {

// Elevation as the test says: whether it may start the program again, whether the
// start works, and every hand-over it was given.
class ScriptedElevation : public Elevation {
 public:
  bool CanStartAsAdministrator() override { return can_start; }
  bool StartAsAdministrator(const HandOver& hand_over) override {
    hand_overs.push_back(hand_over);
    return start_succeeds;
  }
  bool IsAdministratorRun() override { return administrator_run; }
  std::string WhyNotAdministratorFolder(const std::string& folder) override {
    checked_folders.push_back(folder);
    const auto refused = refused_folders.find(folder);
    return refused == refused_folders.end() ? "" : refused->second;
  }

  bool can_start = false;
  bool start_succeeds = true;
  std::vector<HandOver> hand_overs;
  // The process StartAsAdministrator started; the folders it refuses, and why.
  bool administrator_run = false;
  std::map<std::string, std::string> refused_folders;
  std::vector<std::string> checked_folders;
};

}  // namespace quillet::testing
