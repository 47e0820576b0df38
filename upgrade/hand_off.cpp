/*
 * Passes filled buffers from one caller to one helper thread through a ring of slots. Two counters
 * under the mutex tell whose a slot is: those from consumed_ up to submitted_ belong to the
 * helper, the others to the caller. The caller repeats Buffer(), fill, Submit(), and ends with
 * Finish().
 */
#include "upgrade/hand_off.h"

#include <utility>

namespace quillet {

HandOff::HandOff(Consumer consumer, std::size_t buffer_size, std::size_t slots)
    : consumer_(std::move(consumer)),
      buffer_size_(buffer_size),
      slots_(slots),
      // Not zeroed: the helper only sees bytes the caller filled.
      memory_(new std::uint8_t[slots * buffer_size]),
      sizes_(new std::size_t[slots]),
      helper_([this] { Run(); }) {}

HandOff::~HandOff() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  helper_.join();
}

std::span<std::uint8_t> HandOff::Buffer() {
  std::unique_lock lock(mutex_);
  // With 3 slots, 5 submitted and 2 consumed, the caller waits; at 3 consumed it gets slot 5 % 3 =
  // 2.
  changed_.wait(lock, [this] { return error_ || submitted_ - consumed_ < slots_; });
  if (error_) std::rethrow_exception(error_);
  return {memory_.get() + (submitted_ % slots_) * buffer_size_, buffer_size_};
}

void HandOff::Submit(std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    sizes_[submitted_ % slots_] = size;
    ++submitted_;
  }
  changed_.notify_all();
}

void HandOff::Finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return error_ || consumed_ == submitted_; });
  if (error_) std::rethrow_exception(error_);
}

void HandOff::Run() {
  for (;;) {
    std::size_t slot = 0;
    std::size_t size = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || consumed_ < submitted_; });
      if (stopping_) return;
      slot = consumed_ % slots_;
      size = sizes_[slot];
    }
    // The slot is this thread's alone until it is counted as consumed.
    try {
      consumer_(memory_.get() + slot * buffer_size_, size);
    } catch (...) {
      {
        std::lock_guard lock(mutex_);
        // The failed buffer is never counted as consumed, so without error_ a waiting Finish()
        // would not wake.
        error_ = std::current_exception();
      }
      changed_.notify_all();
      return;
    }
    {
      std::lock_guard lock(mutex_);
      ++consumed_;
    }
    changed_.notify_all();
  }
}

}  // namespace quillet
