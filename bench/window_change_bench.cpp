// A change the management window makes to a configuration of 1,000 profiles (a reorder, as the
// list's arrows make it), with the look at profiles.toml that comes before it: the file as the
// window last saw it, and the file rewritten by another program since (which the change loads
// first). In a temporary HOME; the window's background jobs are not started.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "core/paths.h"
#include "core/profiles_store.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/selection.h"

namespace {

using namespace vesk;

Config make_config(int n) {
  Config c;
  for (int i = 0; i < n; ++i) {
    Profile p;
    p.id = "档案_" + std::to_string(1735689600 + i);
    p.name = "供应商 " + std::to_string(i);
    p.auth_channel = AuthChannel::Custom;
    p.credential = "sk-" + std::string(48, 'x');
    p.base_url = "https://relay.example.com/api";
    p.sonnet_model = "model-" + std::to_string(i);
    p.test_status = TestStatus::Pass;
    p.config_hash = compute_config_hash(p);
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

// One HOME for the whole run: the program looks its paths up once.
Home& home() {
  static Home h;
  return h;
}

ui::ManageServices no_jobs() {
  ui::ManageServices s;
  s.spawn = [](ThreadBody) -> Result<void> { return {}; };
  s.is_dark_mode = [] { return false; };
  return s;
}

// Arguments: the number of profiles, and 1 when another program rewrites the file before each
// change.
void BM_WindowReorder(benchmark::State& state) {
  home();
  const Config config = make_config(static_cast<int>(state.range(0)));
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
