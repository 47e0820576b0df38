// Delta application.
//
//   delta_bench --apply OLD BODY NEW [plain]
//                                      applies the delta once (the run script times it
//                                      against cp and zstd); "plain": every block through
//                                      the combine loop, no run copied
//   delta_bench [benchmark options]    throughput of ApplyDelta on a 64 MiB pair, and
//                                      BM_UnchangedRuns: changed and unchanged runs of
//                                      one length taking turns, the unchanged ones copied
//                                      inside the system (/1) or combined (/0), to find the
//                                      run length from which copying pays

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <random>
#include <string>

#include "platform/file.h"
#include "platform/sparse_writer.h"
#include "tests/support/temp_dir.h"
#include "tools/patch_maker.h"
#include "upgrade/delta.h"

namespace {

void BM_ApplyDelta(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  quillet::testing::TempDir dir;
  {
    std::mt19937_64 random(1);
    std::string old_bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
      std::uint64_t value = random();
      std::memcpy(&old_bytes[i], &value, 8);
    }
    std::string new_bytes = old_bytes;
    for (std::size_t i = 0; i < size; i += 4096) new_bytes[i] ^= 0x5A;
    quillet::testing::WriteFileBytes(dir.Join("old"), old_bytes);
    std::string container = quillet::MakePatchContainer(old_bytes, new_bytes);
    container.resize(container.size() - 1024);
    quillet::testing::WriteFileBytes(dir.Join("body"), container);
  }
  std::int64_t blocks = 0;
  quillet::DeltaCallbacks callbacks;
  callbacks.on_progress = [&](std::int64_t) { ++blocks; };
  for (auto _ : state) {
    quillet::ApplyDelta(dir.Join("old"), dir.Join("body"), dir.Join("new"), callbacks);
  }
  benchmark::DoNotOptimize(blocks);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ApplyDelta)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// 64 MiB: runs of state.range(0) bytes, changed and unchanged by turns; the body stored
// sparse, as the updater stores it.
void BM_UnchangedRuns(benchmark::State& state) {
  constexpr std::size_t kSize = 64 << 20;
  const auto run = static_cast<std::size_t>(state.range(0));
  quillet::testing::TempDir dir;
  {
    std::mt19937_64 random(1);
    std::string old_bytes(kSize, '\0');
    std::string body(kSize, '\0');
    for (std::size_t i = 0; i + 8 <= kSize; i += 8) {
      std::uint64_t value = random();
      std::memcpy(&old_bytes[i], &value, 8);
      if ((i / run) % 2 == 0) std::memcpy(&body[i], &value, 8);
    }
    quillet::testing::WriteFileBytes(dir.Join("old"), old_bytes);
    quillet::File file = quillet::File::Open(dir.Join("body"), quillet::FileMode::kCreateNew, "Cannot create");
    quillet::SparseWriter writer(file);
    writer.Write(body.data(), body.size());
    writer.Finish();
    file.Close();
  }
  const std::uint64_t min_run = state.range(1) != 0 ? run : UINT64_MAX;
  for (auto _ : state) {
    quillet::ApplyDelta(dir.Join("old"), dir.Join("body"), dir.Join("new"), {}, min_run);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_UnchangedRuns)
    ->ArgsProduct({{16 << 10, 64 << 10, 256 << 10, 1 << 20, 4 << 20}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "--apply") == 0) {
    const bool plain = argc == 6 && std::strcmp(argv[5], "plain") == 0;
    try {
      quillet::ApplyDelta(argv[2], argv[3], argv[4], {}, plain ? UINT64_MAX : quillet::kMinCopiedRun);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "delta_bench: %s\n", e.what());
      return 1;
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
