#pragma once

// Reading ahead of the work. Copying a file's bytes out of the system's cache costs about
// as much as checksumming or combining them, so one thread doing both in turn runs at half
// the speed either could. A ReadAhead reads the next chunks of each source on a helper
// thread of its own into a small ring of buffers while the caller works on the current
// chunk: memory stays fixed (slots × sources × chunk size), and the helpers live only as
// long as the object, inside the one call that made it. Everything else (progress
// reports, events) stays on the caller's thread.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace quillet {

class ReadAhead {
 public:
  // Fills `buffer` with up to `size` bytes and returns how many; fewer only at the end.
  // Runs on its source's helper thread; what it throws reaches the caller from Next().
  using Source = std::function<std::size_t(void* buffer, std::size_t size)>;

  // Starts reading `sources` side by side: the n-th chunk holds the n-th `chunk_size`
  // bytes of every source (fewer at its end, none past it). A source that returned fewer
  // bytes than asked is not asked again; reading ends with the chunk in which the last
  // source ended, which may hold no bytes at all. Until the object goes away each source
  // belongs to its helper thread: the caller must not touch what they read from.
  ReadAhead(std::vector<Source> sources, std::size_t chunk_size, std::size_t slots);
  // Stops the helpers and waits for them (after the reads under way, if any).
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next chunk, one part per source, in order; empty once the last chunk was
  // handed out. The parts stay valid, and the caller may change their bytes, until the
  // next call. Throws what a source threw, once the chunks read before it are handed out
  // (the first source's error where two failed in the same chunk).
  std::span<const std::span<std::uint8_t>> Next();

 private:
  // Where one source's reading stands.
  struct Progress {
    // Chunks read whole or in part; the last of them was short when `ended`.
    std::size_t filled = 0;
    bool ended = false;
    // What the read of chunk number `filled` threw.
    std::exception_ptr error;
  };

  void Run(std::size_t source);
  void Stop();
  std::span<std::uint8_t>& Part(std::size_t chunk, std::size_t source);

  const std::vector<Source> sources_;
  const std::size_t chunk_size_;
  const std::size_t slots_;
  std::unique_ptr<std::uint8_t[]> memory_;
  // parts_[slot * sources + source]: what each source's reader put in each slot.
  std::vector<std::span<std::uint8_t>> parts_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Progress> progress_;
  // Chunks handed to the caller, and given back by it.
  std::size_t taken_ = 0;
  std::size_t returned_ = 0;
  bool stopping_ = false;

  // Last, so that they start once everything they use is in place.
  std::vector<std::thread> readers_;
};

}  // namespace quillet
