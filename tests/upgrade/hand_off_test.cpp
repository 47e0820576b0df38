#include "upgrade/hand_off.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/bounded_call.h"
#include "tests/support/random_bytes.h"

namespace quillet {
namespace {

using testing::BoundedResult;
using testing::RandomBytes;
using testing::RunBounded;

// Hands `bytes` over in pieces of `piece` bytes through buffers of `buffer` bytes.
void HandOver(HandOff& hand_off, const std::string& bytes, std::size_t piece) {
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    std::memcpy(hand_off.Buffer().data(), bytes.data() + at, n);
    hand_off.Submit(n);
  }
}

// Every byte reaches the consumer once, in order, whatever the buffers and slots.
TEST(HandOff, ConsumesEverythingInOrder) {
  const std::string bytes = RandomBytes(10000, 1);
  for (std::size_t slots : {1u, 2u, 5u}) {
    for (std::size_t piece : {1u, 7u, 4096u}) {
      std::string consumed;
      HandOff hand_off(
          [&](const std::uint8_t* data, std::size_t size) {
            consumed.append(reinterpret_cast<const char*>(data), size);
          },
          4096, slots);
      HandOver(hand_off, bytes, piece);
      hand_off.Finish();
      EXPECT_EQ(consumed, bytes) << "slots " << slots << " piece " << piece;
    }
  }
}

// A consumer that fails (a full disk, a failing library) stops the hand-off: the error
// reaches the caller at its next step instead of leaving it waiting.
TEST(HandOff, ConsumerErrorReachesTheCaller) {
  auto reaches = [] {
    int calls = 0;
    HandOff hand_off(
        [&](const std::uint8_t*, std::size_t) {
          if (++calls == 3) throw std::runtime_error("Cannot write \"x\": No space left on device");
        },
        16, 2);
    try {
      for (int i = 0; i < 100; ++i) {
        hand_off.Buffer();
        hand_off.Submit(16);
      }
      hand_off.Finish();
    } catch (const std::runtime_error& error) {
      return std::string(error.what()).starts_with("Cannot write");
    }
    return false;
  };
  EXPECT_EQ(RunBounded(reaches), BoundedResult::kTrue);
}

// Given up halfway (the command failed), the hand-off ends without waiting for what is
// still queued.
TEST(HandOff, EndsWithoutFinishing) {
  auto ends = [] {
    {
      HandOff hand_off(
          [](const std::uint8_t*, std::size_t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          },
          16, 4);
      for (int i = 0; i < 4; ++i) {
        hand_off.Buffer();
        hand_off.Submit(16);
      }
    }
    return true;
  };
  EXPECT_EQ(RunBounded(ends), BoundedResult::kTrue);
}

}  // namespace
}  // namespace quillet
