// Delta application.
//
//   delta_bench --apply OLD BODY NEW   applies the delta once (the run script times it
//                                      against cp and zstd)
//   delta_bench [benchmark options]    throughput of ApplyDelta on a 64 MiB pair

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <random>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--apply") == 0) {
    try {
      quillet::ApplyDelta(argv[2], argv[3], argv[4], {});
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
