#include "upgrade/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/bounded_call.h"
#include "tests/support/random_bytes.h"
#include "tests/support/thread_probe.h"

namespace quillet {
namespace {

using testing::BoundedResult;
using testing::RandomBytes;
using testing::RunBounded;

constexpr std::size_t kChunk = 4096;

using testing::SystemThreadEnded;
using testing::SystemThreadId;

// Reads from a string, as a file would, counting the calls; throws on the call numbered
// `fail_at` (from 1), as a failing disk would. Notes the thread it is called on.
struct StringSource {
  const std::string* bytes;
  std::size_t position = 0;
  std::atomic<int>* calls;
  int fail_at = 0;
  std::atomic<int>* reader = nullptr;
  std::string name = "disk";

  std::size_t operator()(void* buffer, std::size_t size) {
    if (reader) *reader = SystemThreadId();
    if (++*calls == fail_at) throw std::runtime_error("Cannot read \"" + name + "\": Input/output error");
    const std::size_t got = std::min(size, bytes->size() - position);
    std::memcpy(buffer, bytes->data() + position, got);
    position += got;
    return got;
  }
};

// What the chunks must be: each source read in turn, chunk by chunk, on one thread, until
// every source has returned less than a whole chunk.
std::vector<std::vector<std::string>> ReferenceChunks(const std::vector<std::string>& sources) {
  std::vector<std::vector<std::string>> chunks;
  std::vector<std::size_t> positions(sources.size(), 0);
  std::vector<bool> ended(sources.size(), false);
  while (!std::all_of(ended.begin(), ended.end(), [](bool e) { return e; })) {
    std::vector<std::string> chunk;
    for (std::size_t s = 0; s < sources.size(); ++s) {
      std::string part;
      if (!ended[s]) {
        part = sources[s].substr(positions[s], kChunk);
        positions[s] += part.size();
        ended[s] = part.size() < kChunk;
      }
      chunk.push_back(part);
    }
    chunks.push_back(chunk);
  }
  return chunks;
}

struct SizeCase {
  std::size_t first;
  std::size_t second;
};

class ReadAheadSizes : public ::testing::TestWithParam<SizeCase> {};

// The caller sees exactly the chunks a plain loop would read, even while it overwrites
// each chunk's bytes as the delta does, and the reader never runs more than the ring's
// slots ahead of the caller.
TEST_P(ReadAheadSizes, ChunksAreThoseOfAPlainLoop) {
  const SizeCase c = GetParam();
  const std::vector<std::string> bytes = {RandomBytes(c.first, 1), RandomBytes(c.second, 2)};
  for (std::size_t slots : {1u, 2u, 3u}) {
    std::atomic<int> calls[2] = {0, 0};
    std::vector<std::vector<std::string>> seen;
    {
      ReadAhead chunks({StringSource{&bytes[0], 0, &calls[0]}, StringSource{&bytes[1], 0, &calls[1]}},
                       kChunk, slots);
      for (auto parts = chunks.Next(); !parts.empty(); parts = chunks.Next()) {
        const auto taken = static_cast<int>(seen.size() + 1);
        for (const std::atomic<int>& n : calls) EXPECT_LE(n.load(), taken - 1 + static_cast<int>(slots));
        std::vector<std::string> chunk;
        for (const std::span<std::uint8_t>& part : parts) {
          chunk.emplace_back(part.begin(), part.end());
          std::fill(part.begin(), part.end(), 0xEE);
        }
        seen.push_back(chunk);
      }
      EXPECT_TRUE(chunks.Next().empty()) << "asked again after the end";
    }
    EXPECT_TRUE(seen == ReferenceChunks(bytes)) << c.first << "/" << c.second << " in " << slots << " slots";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ReadAheadSizes,
    ::testing::Values(SizeCase{0, 0}, SizeCase{1, 0}, SizeCase{kChunk - 1, 1}, SizeCase{kChunk, kChunk},
                      SizeCase{kChunk + 1, kChunk - 1}, SizeCase{17 * kChunk + 5, 3 * kChunk},
                      SizeCase{2 * kChunk, 40 * kChunk - 1}),
    [](const ::testing::TestParamInfo<SizeCase>& info) {
      return std::to_string(info.param.first) + "_" + std::to_string(info.param.second);
    });

// A read error reaches the caller after every chunk read before it, in order, as in one
// loop reading the sources in turn; the helpers read nothing more and end.
TEST(ReadAhead, ReadErrorReachesTheCallerAfterTheChunksBeforeIt) {
  const std::string bytes = RandomBytes(10 * kChunk, 3);
  struct Case {
    int first_fails_at, second_fails_at;  // the call that fails, 0 for none
    std::size_t chunks_before;
    std::string failed;
  } cases[] = {
      {4, 0, 3, "first"},
      {0, 1, 0, "second"},
      {6, 3, 2, "second"},
      {3, 3, 2, "first"},
  };
  for (const Case& c : cases) {
    auto fails_cleanly = [&] {
      std::atomic<int> calls[2] = {0, 0};
      std::atomic<int> readers[2] = {0, 0};
      std::size_t chunks = 0;
      std::string seen;
      std::string error;
      bool error_stays = false;
      {
        ReadAhead ahead({StringSource{&bytes, 0, &calls[0], c.first_fails_at, &readers[0], "first"},
                         StringSource{&bytes, 0, &calls[1], c.second_fails_at, &readers[1], "second"}},
                        kChunk, 2);
        try {
          for (auto parts = ahead.Next(); !parts.empty(); parts = ahead.Next()) {
            ++chunks;
            seen.append(parts[0].begin(), parts[0].end());
          }
        } catch (const std::runtime_error& e) {
          error = e.what();
        }
        try {
          ahead.Next();
        } catch (const std::runtime_error&) {
          error_stays = true;
        }
      }
      const bool ended = SystemThreadEnded(readers[0]) && SystemThreadEnded(readers[1]);
      // No source reads further than the two slots past what the caller gave back.
      const int most_calls = static_cast<int>(c.chunks_before) + 2;
      return chunks == c.chunks_before && seen == bytes.substr(0, chunks * kChunk) && error_stays &&
             error == "Cannot read \"" + c.failed + "\": Input/output error" && calls[0] <= most_calls &&
             calls[1] <= most_calls && ended;
    };
    EXPECT_EQ(RunBounded(fails_cleanly), BoundedResult::kTrue) << c.first_fails_at << "/" << c.second_fails_at;
  }
}

// A caller that stops early (its own work failed) ends the helper, whether it waits for
// a free slot or is in the middle of a read, and whatever it had read is dropped.
TEST(ReadAhead, CallerThatStopsEarlyEndsTheHelper) {
  const std::string bytes = RandomBytes(50 * kChunk, 4);
  for (int taken : {0, 1, 5}) {
    auto ends_cleanly = [&] {
      std::atomic<int> calls = 0;
      std::atomic<int> reader = 0;
      try {
        ReadAhead chunks({StringSource{&bytes, 0, &calls, 0, &reader}}, kChunk, 2);
        for (int i = 0; i < taken; ++i) chunks.Next();
        throw std::runtime_error("progress handler failed");
      } catch (const std::runtime_error&) {
      }
      return calls.load() <= taken + 2 && (reader == 0 || SystemThreadEnded(reader));
    };
    EXPECT_EQ(RunBounded(ends_cleanly), BoundedResult::kTrue) << taken;
  }
}

}  // namespace
}  // namespace quillet
