// The checksum of the Windows build (zlib's CRC-32, read ahead) against a plain read loop
// of the same file at the same read size, for bench/run to run under Wine. The Windows
// build has no Google Benchmark: each side is timed with a steady clock, best of five,
// after one read that puts the file in the cache.
//
//   checksum_win32_bench FILE     prints "filecrc32_ms <n>" and "plain_read_ms <n>"
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/file.h"
#include "platform/win32_text.h"
#include "upgrade/crc32.h"

namespace {

double BestMilliseconds(const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

void PlainRead(const std::string& path) {
  static std::unique_ptr<char[]> buffer(new char[quillet::kFileCrc32ReadSize]);
  quillet::File file = quillet::File::Open(path, quillet::FileMode::kRead, "Cannot open");
  while (file.Read(buffer.get(), quillet::kFileCrc32ReadSize) == quillet::kFileCrc32ReadSize) {
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: checksum_win32_bench FILE\n", stderr);
    return 2;
  }
  const std::string path = quillet::WideToUtf8(argv[1]);
  try {
    PlainRead(path);
    bool ok = true;
    const double crc_ms = BestMilliseconds([&] { ok = ok && quillet::FileCrc32(path).ok; });
    const double read_ms = BestMilliseconds([&] { PlainRead(path); });
    if (!ok) {
      std::fprintf(stderr, "checksum_win32_bench: cannot read %s\n", path.c_str());
      return 1;
    }
    std::printf("filecrc32_ms %.1f\nplain_read_ms %.1f\n", crc_ms, read_ms);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "checksum_win32_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
