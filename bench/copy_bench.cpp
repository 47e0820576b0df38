// Copying unchanged bytes two ways, on the file system of the given folder: inside the
// system (how ApplyDelta copies unchanged runs) and through the read-ahead.
//
//   copy_bench FILE FOLDER   copies FILE (cached) into FOLDER inside the system and
//                            through the read-ahead; prints the best of three of each,
//                            "in-system <ms>" and "read-ahead <ms>", or "in-system
//                            refused" where the system cannot copy that pair

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "platform/file.h"
#include "platform/file_copy.h"
#include "upgrade/read_ahead.h"

namespace {

using Clock = std::chrono::steady_clock;

// Copies the whole file one way; false when the system refused.
bool CopyOnce(const std::string& from, const std::string& to, bool in_system) {
  quillet::RemoveFile(to);
  quillet::File in = quillet::File::Open(from, quillet::FileMode::kRead, "Cannot open");
  quillet::File out = quillet::File::Open(to, quillet::FileMode::kCreateNew, "Cannot create");
  if (in_system) {
    if (!quillet::CopyRangeInSystem(in, out, 0, in.size())) return false;
  } else {
    quillet::ReadAhead chunks({[&in](void* buffer, std::size_t size) { return in.Read(buffer, size); }},
                              1024 * 1024, 3);
    for (auto parts = chunks.Next(); !parts.empty(); parts = chunks.Next()) {
      out.Write(parts[0].data(), parts[0].size());
    }
  }
  out.Close();
  return true;
}

// Best of three, in milliseconds; negative when the system refused.
double BestOf3(const std::string& from, const std::string& to, bool in_system) {
  double best = 1e300;
  for (int run = 0; run < 3; ++run) {
    quillet::RemoveFile(to);
    sync();  // no earlier run's writing-back counts against this one
    const Clock::time_point start = Clock::now();
    if (!CopyOnce(from, to, in_system)) return -1;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (ms < best) best = ms;
  }
  quillet::RemoveFile(to);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: copy_bench FILE FOLDER\n", stderr);
    return 2;
  }
  const std::string to = std::string(argv[2]) + "/copy_bench.tmp";
  try {
    const double in_system = BestOf3(argv[1], to, true);
    if (in_system < 0) {
      std::printf("in-system refused\n");
    } else {
      std::printf("in-system %.1f\n", in_system);
    }
    std::printf("read-ahead %.1f\n", BestOf3(argv[1], to, false));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "copy_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
