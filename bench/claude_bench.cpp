// Claude Code's settings: writing a profile into a large settings.json, and finding the profile
// in effect among many.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/claude.h"

namespace {

using vesk::AuthChannel;
using vesk::Profile;

// A private HOME for the whole run (the settings path is cached once per process), removed at exit.
struct BenchHome {
  std::filesystem::path path;
  BenchHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    ::setenv("HOME", tmpl.c_str(), 1);
    path = tmpl;
    std::filesystem::create_directories(path / ".claude");
  }
  ~BenchHome() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const std::filesystem::path& bench_home() {
  static const BenchHome home;
  return home.path;
}

void put_settings(const std::string& text) {
  std::ofstream(bench_home() / ".claude" / "settings.json", std::ios::binary | std::ios::trunc) << text;
}

// About 100 KB: many foreign top-level members with nested values, and foreign env keys.
std::string large_settings() {
  nlohmann::json doc = nlohmann::json::object();
  nlohmann::json env = nlohmann::json::object();
  for (int i = 0; i < 200; ++i) env["USER_VAR_" + std::to_string(i)] = "value-" + std::to_string(i);
  env["ANTHROPIC_MODEL"] = "old";
  doc["env"] = env;
  for (int i = 0; doc.dump().size() < 100 * 1024; ++i) {
    doc["plugin-" + std::to_string(i)] = {
        {"enabled", i % 2 == 0},
        {"paths", {"/usr/local/bin/tool-" + std::to_string(i), "/opt/项目/" + std::to_string(i)}},
        {"options", {{"retries", i}, {"ratio", i / 7.0}, {"label", "插件 \"" + std::to_string(i) + "\"\t"}}},
    };
  }
  return doc.dump();
}

void BM_WriteClaudeSettingsLargeFile(benchmark::State& state) {
  bench_home();
  const std::string original = large_settings();
  Profile p;
  p.id = "glm";
  p.name = "GLM";
  p.auth_channel = AuthChannel::Glm;
  p.credential = "token";
  p.default_model = "glm-4.7";
  put_settings(original);
  for (auto _ : state) {
    auto r = vesk::write_claude_settings(p);
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
  state.counters["file_bytes"] = static_cast<double>(original.size());
}
BENCHMARK(BM_WriteClaudeSettingsLargeFile)->Unit(benchmark::kMillisecond);

void BM_DetectActiveProfileAmongThousand(benchmark::State& state) {
  bench_home();
  std::vector<Profile> profiles;
  for (int i = 0; i < 1000; ++i) {
    Profile p;
    p.id = "p" + std::to_string(i);
    p.name = p.id;
    p.auth_channel = AuthChannel::Custom;
    p.credential = "token-" + std::to_string(i);
    p.base_url = "https://relay.example/" + std::to_string(i);
    profiles.push_back(p);
  }
  // The last profile is the one in effect: every profile is compared.
  put_settings(nlohmann::json{
      {"env",
       {{"ANTHROPIC_AUTH_TOKEN", profiles.back().credential}, {"ANTHROPIC_BASE_URL", *profiles.back().base_url}}}}
                   .dump());
  for (auto _ : state) {
    auto id = vesk::detect_active_profile_id(profiles);
    if (!id) state.SkipWithError("no profile detected");
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_DetectActiveProfileAmongThousand)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
