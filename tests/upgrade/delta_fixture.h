#pragma once

// Runs the delta on fixture files, for the portable and the POSIX-only delta tests.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "upgrade/delta.h"

namespace quillet::testing {

// What one ApplyDelta of `old_bytes` with `body` made, and the callbacks it called.
struct DeltaRun {
  std::string new_bytes;
  std::vector<std::int64_t> progress;
  int starts = 0;
  bool started_before_progress = true;
};
inline DeltaRun Apply(const TempDir& dir, const std::string& old_bytes, const std::string& body) {
  WriteFileBytes(dir.Join("old.exe"), old_bytes);
  WriteFileBytes(dir.Join("temppatchfile.tmp"), body);
  DeltaRun run;
  DeltaCallbacks callbacks;
  callbacks.on_start = [&] { ++run.starts; };
  callbacks.on_progress = [&](std::int64_t percent) {
    if (run.starts != 1) run.started_before_progress = false;
    run.progress.push_back(percent);
  };
  ApplyDelta(dir.Join("old.exe"), dir.Join("temppatchfile.tmp"), dir.Join("tempnewfile.exe"),
             callbacks);
  run.new_bytes = ReadFileBytes(dir.Join("tempnewfile.exe"));
  return run;
}

}  // namespace quillet::testing
