// Whole-file checksum against the raw in-memory checksums of the same bytes.
//
//   checksum_bench FILE [benchmark options]   times FileCrc32 on FILE (cached), a plain
//                                             read loop over it at FileCrc32's read size,
//                                             ISA-L's and zlib's CRC-32 of its bytes in
//                                             memory
//   checksum_bench --peak-rss FILE            prints the peak resident memory, in KiB, of
//                                             a process that only checksums FILE

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "upgrade/crc32.h"

namespace {

std::string g_file;

const std::vector<char>& FileBytes() {
  static const std::vector<char> bytes = [] {
    std::ifstream in(g_file, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

void BM_FileCrc32(benchmark::State& state) {
  std::uint64_t size = FileBytes().size();
  for (auto _ : state) {
    quillet::FileChecksum sum = quillet::FileCrc32(g_file);
    if (!sum.ok) state.SkipWithError("cannot read the file");
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The least any checksum of the file must do: copy it out of the cache, one thread, in
// reads of the size FileCrc32 uses.
void BM_PlainRead(benchmark::State& state) {
  std::unique_ptr<char[]> buffer(new char[quillet::kFileCrc32ReadSize]);
  std::uint64_t total = 0;
  for (auto _ : state) {
    const int fd = open(g_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      state.SkipWithError("cannot open the file");
      break;
    }
    ssize_t n;
    while ((n = read(fd, buffer.get(), quillet::kFileCrc32ReadSize)) > 0) total += static_cast<std::uint64_t>(n);
    close(fd);
    if (n < 0) state.SkipWithError("cannot read the file");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

void BM_IsalInMemory(benchmark::State& state) {
  const std::vector<char>& bytes = FileBytes();
  for (auto _ : state) {
    benchmark::DoNotOptimize(quillet::Crc32Update(0, bytes.data(), bytes.size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_ZlibInMemory(benchmark::State& state) {
  const std::vector<char>& bytes = FileBytes();
  for (auto _ : state) {
    benchmark::DoNotOptimize(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_FileCrc32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IsalInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZlibInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

int PeakRss(const char* path) {
  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) _exit(quillet::FileCrc32(path).ok ? 0 : 1);
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "checksum_bench: cannot checksum %s\n", path);
    return 1;
  }
  std::printf("%ld\n", usage.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--peak-rss") == 0) return PeakRss(argv[2]);
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: checksum_bench FILE [benchmark options] | --peak-rss FILE\n");
    return 2;
  }
  g_file = argv[1];
  argv[1] = argv[0];
  --argc;
  ++argv;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
