#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "upgrade/delta.h"

namespace quillet {

// Which unchanged runs a container shows as it grows, for the head start. The download
// appends, so the holes up to the container's length are final; but the hole that
// reaches that length may still be growing. It is looked at again from its start at every
// look until it ends or is long enough: judged only by what each look added, a run that
// arrives at network speed would be cut into slices too short ever to copy.
class UnchangedRunFollower {
 public:
  // The runs of at least kMinCopiedRun bytes (cut as NextUnchangedRun cuts them) that
  // `container` shows before `limit`, less what earlier looks gave; in order.
  std::vector<ByteRange> Look(File& container, std::uint64_t limit);

 private:
  // The next look starts here: where the hole at the end of the last look began.
  std::uint64_t followed_ = 0;
  // Every run up to here was given.
  std::uint64_t given_ = 0;
};

// Begins the new file while its container is still arriving. A release leaves most of a
// big file as it was, and the container says so with long runs of zeros as they arrive:
// a helper thread follows the container file as it grows and copies the old bytes of
// those runs into the new file inside the system, so the disk is writing them while the
// rest downloads and the apply has only the changed runs left to build.
// Only runs the container has shown are copied: a release that changes the file
// throughout gets no copy that the apply would write over again.
// A hint only: where the system cannot copy between the files, the disk is full, or no
// thread can be had, the helper stops and the apply does the rest as it would have.
class NewFileHeadStart {
 public:
  // Creates `new_file` anew, for the user alone, and starts following `container` (a
  // file in the private work folder that need not exist yet) against `old_file`. Where
  // the new file cannot be created nothing starts, and Take() gives nothing.
  NewFileHeadStart(const std::string& old_file, std::string container,
                   const std::string& new_file);
  // Stops the helper; the new file is removed unless it was taken.
  ~NewFileHeadStart();
  NewFileHeadStart(const NewFileHeadStart&) = delete;
  NewFileHeadStart& operator=(const NewFileHeadStart&) = delete;

  // Stops the helper where it has got to and hands over the new file, with the ranges
  // it holds the old bytes of; nullopt where there is none, or it was taken before.
  std::optional<BegunNewFile> Take();

 private:
  void Follow();
  // Waits `pause`, or less once stopping; true when stopping.
  bool StopsWithin(std::chrono::milliseconds pause);
  bool stopping();
  void Stop();

  std::optional<File> old_;
  std::optional<File> out_;
  std::string container_;
  std::vector<ByteRange> copied_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::thread helper_;
};

}  // namespace quillet
