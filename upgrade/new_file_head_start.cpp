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

// Where the hole that reaches `limit` begins, looking from `from` (a hole's start or a
// data range's end); `limit` when data reaches it.
std::uint64_t StartOfLastHole(File& container, std::uint64_t from, std::uint64_t limit) {
  std::uint64_t hole = from;
  while (const std::optional<ByteRange> data = container.NextData(hole)) {
    if (data->begin >= limit) break;
    hole = data->end;
  }
  return std::min(hole, limit);
}

}  // namespace

std::vector<ByteRange> UnchangedRunFollower::Look(File& container, std::uint64_t limit) {
  std::vector<ByteRange> runs;
  std::uint64_t at = followed_;
  while (const std::optional<ByteRange> run =
             NextUnchangedRun(container, at, limit, kMinCopiedRun)) {
    const std::uint64_t begin = std::max(run->begin, given_);
    if (begin < run->end) {
      runs.push_back({begin, run->end});
      given_ = run->end;
    }
    at = run->end;
  }
  // A download that starts again from the beginning shows a shorter container: what was
  // followed stays followed (see NewFileHeadStart::Follow).
  followed_ = std::max(followed_, StartOfLastHole(container, followed_, limit));
  return runs;
}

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
  UnchangedRunFollower follower;
  try {
    while (!StopsWithin(kPause)) {
      std::optional<File> container = File::TryOpen(container_, FileMode::kRead);
      if (!container) continue;
      // A download that starts again from the beginning may show other holes: the ranges
      // copied still hold old bytes, which is all the apply takes them for.
      const std::vector<ByteRange> runs =
          follower.Look(*container, std::min(container->size(), old_->size()));
      for (const ByteRange& run : runs) {
        for (std::uint64_t at = run.begin; at < run.end;) {
          if (stopping()) return;
          const std::uint64_t piece = std::min(kPiece, run.end - at);
          if (!CopyRangeInSystem(*old_, *out_, at, piece)) return;
          if (!copied_.empty() && copied_.back().end == at) {
            copied_.back().end = at + piece;
          } else {
            copied_.push_back({at, at + piece});
          }
          at += piece;
        }
      }
      // The disk writes these while the rest arrives.
      if (!runs.empty()) out_->StartWriteBack();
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
