#pragma once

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

  bool can_start = false;
  bool start_succeeds = true;
  std::vector<HandOver> hand_overs;
};

}  // namespace quillet::testing
