#pragma once

#include <cstdint>

#include "platform/release_state.h"

namespace quillet::testing {

// A release record kept in memory, so that a test's releases never reach the user's own.
class MemoryReleaseState : public ReleaseState {
 public:
  std::uint64_t highest = 0;
  int records = 0;

  std::uint64_t HighestSequence() override { return highest; }
  void RecordSequence(std::uint64_t sequence) override {
    highest = sequence;
    ++records;
  }
};

}  // namespace quillet::testing
