// load_config and save_config with 10, 100 and 1,000 profiles in a temporary HOME.
#include <benchmark/benchmark.h>

#include "core/profiles_store.h"
#include "sample_home.h"

namespace {

void BM_SaveConfig(benchmark::State& state) {
  vesk::bench::sample_home();
  auto config = vesk::bench::sample_config(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (!vesk::save_config(config)) state.SkipWithError("save failed");
  }
}

void BM_LoadConfig(benchmark::State& state) {
  vesk::bench::sample_home();
  if (!vesk::save_config(vesk::bench::sample_config(static_cast<int>(state.range(0)))))
    state.SkipWithError("save failed");
  for (auto _ : state) {
    auto loaded = vesk::load_config();
    if (!loaded) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded);
  }
}

}  // namespace

BENCHMARK(BM_SaveConfig)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadConfig)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
