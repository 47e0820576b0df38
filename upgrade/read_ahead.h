#pragma once

// Reading ahead of the work. Copying a file's bytes out of the system's cache costs about
// as much as checksumming or combining them, so one thread doing both in turn runs at half
// the speed either could. A ReadAhead reads the next chunks on a helper thread into a
// small ring of buffers while the caller works on the current one: memory stays fixed
// (slots × sources × chunk size), and the helper lives only as long as the object, inside
// the one call that made it. Everything else (progress reports, events) stays on the
// caller's thread.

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
  // Runs on the helper thread; what it throws reaches the caller from Next().
  using Source = std::function<std::size_t(void* buffer, std::size_t size)>;

  // Starts reading `sources` side by side: the n-th chunk holds the n-th `chunk_size`
  // bytes of every source (fewer at its end, none past it). A source that returned fewer
  // bytes than asked is not asked again; reading ends with the chunk in which the last
  // source ended, which may hold no bytes at all. Until the object goes away the sources
  // belong to the helper thread: the caller must not touch what they read from.
  ReadAhead(std::vector<Source> sources, std::size_t chunk_size, std::size_t slots);
  // Stops the helper and waits for it (after the read under way, if any).
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next chunk, one part per source, in order; empty once the last chunk was
  // handed out. The parts stay valid, and the caller may change their bytes, until the
  // next call. Throws what a source threw, once the chunks read before it are handed out.
  std::span<const std::span<std::uint8_t>> Next();

 private:
  void Run();
  // Fills slot `slot`; true when every source has ended.
  bool Fill(std::size_t slot, std::vector<bool>& ended);

  const std::vector<Source> sources_;
  const std::size_t chunk_size_;
  const std::size_t slots_;
  std::unique_ptr<std::uint8_t[]> memory_;
  // parts_[slot * sources + source]: what the reader put in each slot.
  std::vector<std::span<std::uint8_t>> parts_;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Chunks filled by the reader, handed to the caller, and given back by it.
  std::size_t filled_ = 0;
  std::size_t taken_ = 0;
  std::size_t returned_ = 0;
  bool last_filled_ = false;
  bool stopping_ = false;
  std::exception_ptr error_;

  // Last, so that it starts once everything it uses is in place.
  std::thread reader_;
};

}  // namespace quillet
