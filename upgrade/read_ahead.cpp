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
      progress_(sources_.size()) {
  readers_.reserve(sources_.size());
  try {
    for (std::size_t source = 0; source < sources_.size(); ++source) {
      readers_.emplace_back([this, source] { Run(source); });
    }
  } catch (...) {
    // No thread for the next source: the ones already running must not outlive us.
    Stop();
    throw;
  }
}

ReadAhead::~ReadAhead() { Stop(); }

void ReadAhead::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& reader : readers_) {
    if (reader.joinable()) reader.join();
  }
}

std::span<std::uint8_t>& ReadAhead::Part(std::size_t chunk, std::size_t source) {
  return parts_[(chunk % slots_) * sources_.size() + source];
}

std::span<const std::span<std::uint8_t>> ReadAhead::Next() {
  std::unique_lock lock(mutex_);
  if (returned_ < taken_) {
    ++returned_;
    changed_.notify_all();
  }
  const std::size_t chunk = taken_;
  // Looked at as one loop would read the chunk: source by source, the first failure
  // ending it. A source that ended before the chunk adds nothing to it.
  enum class State { kWaiting, kReady, kFailed, kEnd };
  std::exception_ptr error;
  auto state = [&] {
    bool any_read = false;
    for (const Progress& p : progress_) {
      if (p.filled > chunk) {
        any_read = true;
      } else if (p.error) {
        error = p.error;
        return State::kFailed;
      } else if (!p.ended) {
        return State::kWaiting;
      }
    }
    return any_read ? State::kReady : State::kEnd;
  };
  State now = State::kWaiting;
  changed_.wait(lock, [&] { return (now = state()) != State::kWaiting; });
  if (now == State::kFailed) std::rethrow_exception(error);
  if (now == State::kEnd) return {};
  for (std::size_t source = 0; source < sources_.size(); ++source) {
    if (progress_[source].filled <= chunk) Part(chunk, source) = {};
  }
  ++taken_;
  return {parts_.data() + (chunk % slots_) * sources_.size(), sources_.size()};
}

void ReadAhead::Run(std::size_t source) {
  for (std::size_t chunk = 0;; ++chunk) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || chunk - returned_ < slots_; });
      if (stopping_) return;
    }
    // The slot's part is this reader's alone until it is counted as filled.
    std::uint8_t* buffer = memory_.get() + ((chunk % slots_) * sources_.size() + source) * chunk_size_;
    std::size_t got = 0;
    std::exception_ptr error;
    try {
      got = sources_[source](buffer, chunk_size_);
    } catch (...) {
      error = std::current_exception();
    }
    const bool ended = got < chunk_size_;
    {
      std::lock_guard lock(mutex_);
      Progress& progress = progress_[source];
      if (error) {
        progress.error = error;
      } else {
        Part(chunk, source) = {buffer, got};
        ++progress.filled;
        progress.ended = ended;
      }
    }
    changed_.notify_all();
    if (error || ended) return;
  }
}

}  // namespace quillet
