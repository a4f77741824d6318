// A change the management window makes to a configuration of 1,000 profiles (a reorder, as the
// list's arrows make it), with the look at profiles.toml that comes before it: the file as the
// window last saw it, and the file rewritten by another program since (which the change loads
// first). In a temporary HOME; the window's background jobs are not started.
#include <benchmark/benchmark.h>

#include <fstream>
#include <optional>

#include "core/paths.h"
#include "core/profiles_store.h"
#include "sample_home.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/selection.h"

namespace {

using namespace vesk;

ui::ManageServices no_jobs() {
  ui::ManageServices s;
  s.spawn = [](ThreadBody) -> Result<void> { return {}; };
  s.is_dark_mode = [] { return false; };
  return s;
}

// Arguments: the number of profiles, and 1 when another program rewrites the file before each
// change.
void BM_WindowReorder(benchmark::State& state) {
  bench::sample_home();
  const Config config = bench::sample_config(static_cast<int>(state.range(0)));
  const bool rewritten_outside = state.range(1) != 0;
  if (!save_config(config)) state.SkipWithError("save failed");
  auto loaded = load_config();
  if (!loaded) state.SkipWithError("load failed");
  std::optional<ui::ManageApp> app;
  app.emplace(ui::ManageApp::create(*loaded, false, no_jobs()));
  const std::string moved = config.profiles[1].id;
  const std::string text = render_profiles_toml(config);
  const auto path = *profiles_toml_path();
  bool up = true;
  for (auto _ : state) {
    if (rewritten_outside) {
      state.PauseTiming();
      std::ofstream(path, std::ios::binary | std::ios::trunc) << text << "\n";
      state.ResumeTiming();
    }
    ui::move_profile_and_save(*app, moved, up);
    up = !up;
  }
}

}  // namespace

BENCHMARK(BM_WindowReorder)
    ->ArgsProduct({{1000}, {0, 1}})
    ->ArgNames({"profiles", "rewritten_outside"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
