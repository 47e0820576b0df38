#pragma once

// Work handed to a helper thread. A HandOff gives the caller buffers to fill and passes
// each filled one to a helper thread of its own, which consumes it (hashes it, writes it)
// while the caller fills the next: memory stays fixed (slots × buffer size), and the
// helper lives only as long as the object, inside the one call that made it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

namespace quillet {

class HandOff {
 public:
  // Consumes the `size` bytes at `data`; runs on the helper thread, and what it throws
  // reaches the caller from Buffer() or Finish().
  using Consumer = std::function<void(const std::uint8_t* data, std::size_t size)>;

  // Until the object goes away the consumer belongs to the helper: the caller must not
  // touch what it changes.
  HandOff(Consumer consumer, std::size_t buffer_size, std::size_t slots);
  // Stops the helper and waits for it (after the buffer under way, if any); buffers
  // handed over and not yet consumed are dropped. Call Finish() first to have them all.
  ~HandOff();
  HandOff(const HandOff&) = delete;
  HandOff& operator=(const HandOff&) = delete;

  // A buffer of `buffer_size` bytes to fill, waiting while every buffer is with the
  // helper. Throws what the consumer threw.
  std::span<std::uint8_t> Buffer();
  // Hands the first `size` bytes of the buffer from the latest Buffer() to the helper.
  void Submit(std::size_t size);
  // Waits until everything handed over is consumed. Throws what the consumer threw.
  void Finish();

 private:
  void Run();

  const Consumer consumer_;
  const std::size_t buffer_size_;
  const std::size_t slots_;
  std::unique_ptr<std::uint8_t[]> memory_;
  std::unique_ptr<std::size_t[]> sizes_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t submitted_ = 0;
  std::size_t consumed_ = 0;
  bool stopping_ = false;
  std::exception_ptr error_;

  // Last, so that it starts once everything it uses is in place.
  std::thread helper_;
};

}  // namespace quillet
