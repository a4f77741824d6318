// load_config and save_config with 10, 100 and 1,000 profiles in a temporary HOME.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>

#include "core/profiles_store.h"

namespace {

vesk::Config make_config(int n) {
  vesk::Config c;
  for (int i = 0; i < n; ++i) {
    vesk::Profile p;
    p.id = "档案_" + std::to_string(1735689600 + i);
    p.name = "供应商 " + std::to_string(i);
    p.auth_channel = vesk::AuthChannel::Custom;
    p.credential = "sk-" + std::string(48, 'x');
    p.base_url = "https://relay.example.com/api";
    p.sonnet_model = "model-" + std::to_string(i);
    p.test_status = vesk::TestStatus::Pass;
    p.config_hash = vesk::compute_config_hash(p);
    c.profiles.push_back(std::move(p));
  }
  c.active = c.profiles.front().id;
  return c;
}

struct Home {
  Home() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    ::setenv("HOME", root.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  ~Home() { std::filesystem::remove_all(root); }
  std::filesystem::path root;
};

Home& home() {
  static Home h;
  return h;
}

void BM_SaveConfig(benchmark::State& state) {
  home();
  auto config = make_config(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (!vesk::save_config(config)) state.SkipWithError("save failed");
  }
}

void BM_LoadConfig(benchmark::State& state) {
  home();
  if (!vesk::save_config(make_config(static_cast<int>(state.range(0))))) state.SkipWithError("save failed");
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
