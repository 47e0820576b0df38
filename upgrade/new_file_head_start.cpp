#include "upgrade/new_file_head_start.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "platform/file_copy.h"

namespace quillet {

namespace {

// How often the container is looked at again: a download going at full speed stores some
// 15 MB in that time.
constexpr std::chrono::milliseconds kPause{5};
// Runs are copied in pieces of this much, so that Take() waits for one piece at most.
constexpr std::uint64_t kPiece = 16 * 1024 * 1024;

}  // namespace

NewFileHeadStart::NewFileHeadStart(const std::string& old_file, std::string container,
                                   const std::string& new_file)
    : old_(File::TryOpen(old_file, FileMode::kRead)), container_(std::move(container)) {
  if (!old_) return;
  out_ = File::TryOpen(new_file, FileMode::kCreateNew);
  if (!out_) return;
  try {
    helper_ = std::thread([this] { Follow(); });
  } catch (const std::system_error&) {
    // No helper: the file is handed over holding nothing yet.
  }
}

NewFileHeadStart::~NewFileHeadStart() {
  Stop();
  if (!out_) return;
  const std::string path = out_->path();
  out_.reset();
  RemoveFile(path);
}

std::optional<BegunNewFile> NewFileHeadStart::Take() {
  Stop();
  // Held open, the old file could not be replaced on Windows.
  old_.reset();
  if (!out_) return std::nullopt;
  std::optional<BegunNewFile> begun{BegunNewFile{std::move(*out_), std::move(copied_)}};
  out_.reset();
  return begun;
}

void NewFileHeadStart::Follow() {
  // The container has been looked at up to here.
  std::uint64_t followed = 0;
  try {
    while (!StopsWithin(kPause)) {
      std::optional<File> container = File::TryOpen(container_, FileMode::kRead);
      if (!container) continue;
      // The download appends, so the holes up to its length are final. One that starts
      // again from the beginning may show others: the ranges copied still hold old bytes,
      // which is all the apply takes them for.
      const std::uint64_t settled = std::min(container->size(), old_->size());
      bool copied_any = false;
      while (const std::optional<ByteRange> run =
                 NextUnchangedRun(*container, followed, settled, kMinCopiedRun)) {
        for (std::uint64_t at = run->begin; at < run->end;) {
          if (stopping()) return;
          const std::uint64_t piece = std::min(kPiece, run->end - at);
          if (!CopyRangeInSystem(*old_, *out_, at, piece)) return;
          if (!copied_.empty() && copied_.back().end == at) {
            copied_.back().end = at + piece;
          } else {
            copied_.push_back({at, at + piece});
          }
          at += piece;
        }
        followed = run->end;
        copied_any = true;
      }
      followed = std::max(followed, settled);
      // The disk writes these while the rest arrives.
      if (copied_any) out_->StartWriteBack();
    }
  } catch (const std::exception&) {
    // A full disk or an I/O error. What was copied is given up at once, so that the room
    // it took does not fail the download still under way: the apply builds the whole file,
    // and reports the error itself if there is one.
    copied_.clear();
    try {
      out_->Truncate(0);
    } catch (const std::exception&) {
    }
  }
}

bool NewFileHeadStart::StopsWithin(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, pause, [this] { return stopping_; });
}

bool NewFileHeadStart::stopping() {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void NewFileHeadStart::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (helper_.joinable()) helper_.join();
}

}  // namespace quillet
