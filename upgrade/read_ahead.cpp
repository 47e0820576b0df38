#include "upgrade/read_ahead.h"

#include <utility>

namespace quillet {

ReadAhead::ReadAhead(std::vector<Source> sources, std::size_t chunk_size, std::size_t slots)
    : sources_(std::move(sources)),
      chunk_size_(chunk_size),
      slots_(slots),
      // Not zeroed: every byte handed out was read first.
      memory_(new std::uint8_t[slots * sources_.size() * chunk_size]),
      parts_(slots * sources_.size()),
      reader_([this] { Run(); }) {}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  reader_.join();
}

std::span<const std::span<std::uint8_t>> ReadAhead::Next() {
  std::unique_lock lock(mutex_);
  if (returned_ < taken_) {
    ++returned_;
    changed_.notify_all();
  }
  changed_.wait(lock, [this] { return taken_ < filled_ || error_ || last_filled_; });
  if (taken_ < filled_) {
    const std::size_t slot = taken_++ % slots_;
    return {parts_.data() + slot * sources_.size(), sources_.size()};
  }
  if (error_) std::rethrow_exception(error_);
  return {};
}

void ReadAhead::Run() {
  std::vector<bool> ended(sources_.size(), false);
  for (std::size_t chunk = 0;; ++chunk) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || chunk - returned_ < slots_; });
      if (stopping_) return;
    }
    // The slot is the reader's alone until it is counted as filled.
    bool last = false;
    std::exception_ptr error;
    try {
      last = Fill(chunk % slots_, ended);
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      if (error) {
        error_ = error;
      } else {
        ++filled_;
        last_filled_ = last;
      }
    }
    changed_.notify_all();
    if (error || last) return;
  }
}

bool ReadAhead::Fill(std::size_t slot, std::vector<bool>& ended) {
  bool all_ended = true;
  for (std::size_t source = 0; source < sources_.size(); ++source) {
    std::uint8_t* buffer = memory_.get() + (slot * sources_.size() + source) * chunk_size_;
    std::size_t got = 0;
    if (!ended[source]) {
      got = sources_[source](buffer, chunk_size_);
      ended[source] = got < chunk_size_;
    }
    parts_[slot * sources_.size() + source] = {buffer, got};
    all_ended = all_ended && ended[source];
  }
  return all_ended;
}

}  // namespace quillet
