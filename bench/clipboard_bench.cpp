// Recognition of pasted text: a typical paste of export lines, 1 MB of plain prose to compare
// with, and 1 MB texts of the kinds a clipboard may hold by mistake (mixed text with many URLs,
// one long token, one long URL, one long key, invalid UTF-8, NUL bytes, a variable's name
// repeated without white space, which each read by name must cross once and not once per
// name). Also the export text of a profile, and a frame of the window (headless, no GL) whose
// form was filled from a 1 MB URL.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include <unistd.h>

#include <imgui.h>

#include "ui/manage/clipboard.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/manage_frame.h"
#include "ui/manage/ui_context.h"

namespace {

constexpr std::size_t MEGABYTE = 1 << 20;

std::string mixed_text() {
  std::mt19937 rng(7);
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789-_:/.=\" \n\t,{}<>'中文，";
  std::string text;
  text.reserve(MEGABYTE + 256);
  while (text.size() < MEGABYTE) {
    text += alphabet[rng() % alphabet.size()];
    if (rng() % 512 == 0) text += " https://host" + std::to_string(rng() % 5000) + ".example/v1 ";
    if (rng() % 2048 == 0) text += " sk-" + std::string(24, static_cast<char>('a' + rng() % 26)) + " ";
  }
  return text;
}

void recognise(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto r = vesk::ui::recognise_clipboard_text(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_TypicalPaste(benchmark::State& state) {
  recognise(state,
            "export ANTHROPIC_BASE_URL=\"https://open.bigmodel.cn/api/anthropic\"\n"
            "export ANTHROPIC_AUTH_TOKEN=\"0123456789abcdef0123456789abcdef.ABCDEFGHIJKLMNOP\"\n");
}
BENCHMARK(BM_TypicalPaste);

// Lower-case words of 2 to 9 letters, separated by spaces and now and then a line feed.
std::string plain_text() {
  std::mt19937 rng(11);
  std::string text;
  text.reserve(MEGABYTE + 16);
  while (text.size() < MEGABYTE) {
    const std::size_t letters = 2 + rng() % 8;
    for (std::size_t i = 0; i < letters; ++i) text += static_cast<char>('a' + rng() % 26);
    text += rng() % 12 == 0 ? '\n' : ' ';
  }
  return text;
}

std::string repeated(std::string_view unit) {
  std::string text;
  text.reserve(MEGABYTE + unit.size());
  while (text.size() < MEGABYTE) text += unit;
  return text;
}

void BM_PlainMegabyte(benchmark::State& state) { recognise(state, plain_text()); }
BENCHMARK(BM_PlainMegabyte)->Unit(benchmark::kMillisecond);

// Each name the import reads a value of, repeated, bare and with a one-letter value.
void BM_RepeatedName(benchmark::State& state, std::string_view unit) { recognise(state, repeated(unit)); }
BENCHMARK_CAPTURE(BM_RepeatedName, base_url, "ANTHROPIC_BASE_URL=")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RepeatedName, base_url_x, "ANTHROPIC_BASE_URL=x")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RepeatedName, auth_token, "ANTHROPIC_AUTH_TOKEN=")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RepeatedName, auth_token_x, "ANTHROPIC_AUTH_TOKEN=x")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RepeatedName, api_key, "ANTHROPIC_API_KEY=")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RepeatedName, api_key_x, "ANTHROPIC_API_KEY=x")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RepeatedName, oauth_token, "CLAUDE_CODE_OAUTH_TOKEN=")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RepeatedName, oauth_token_x, "CLAUDE_CODE_OAUTH_TOKEN=x")->Unit(benchmark::kMillisecond);

void BM_MixedMegabyte(benchmark::State& state) { recognise(state, mixed_text()); }
BENCHMARK(BM_MixedMegabyte)->Unit(benchmark::kMillisecond);

void BM_OneLongToken(benchmark::State& state) { recognise(state, std::string(MEGABYTE, 'a')); }
BENCHMARK(BM_OneLongToken)->Unit(benchmark::kMillisecond);

void BM_OneLongUrl(benchmark::State& state) { recognise(state, "https://" + std::string(MEGABYTE, 'a')); }
BENCHMARK(BM_OneLongUrl)->Unit(benchmark::kMillisecond);

void BM_OneLongKey(benchmark::State& state) { recognise(state, "sk-" + std::string(MEGABYTE, 'a')); }
BENCHMARK(BM_OneLongKey)->Unit(benchmark::kMillisecond);

void BM_InvalidUtf8Url(benchmark::State& state) { recognise(state, "https://" + std::string(MEGABYTE, '\xff')); }
BENCHMARK(BM_InvalidUtf8Url)->Unit(benchmark::kMillisecond);

void BM_NulBytes(benchmark::State& state) { recognise(state, std::string(MEGABYTE, '\0')); }
BENCHMARK(BM_NulBytes)->Unit(benchmark::kMillisecond);

void BM_ExportText(benchmark::State& state) {
  vesk::Profile p;
  p.auth_channel = vesk::AuthChannel::Custom;
  p.base_url = "https://relay.example.com/api";
  p.credential = "sk-" + std::string(48, 'x') + "!";
  for (auto _ : state) {
    auto t = vesk::ui::export_text(p);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_ExportText);

// A frame of the window with the sheet open on a form whose base URL field holds 1 MB.
void BM_FormFrameWithLongUrl(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-bench-XXXXXX").string();
  const std::filesystem::path home = ::mkdtemp(tmpl.data());
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");

  ImGuiContext* context = ImGui::CreateContext();
  ImGui::SetCurrentContext(context);
  vesk::ui::UiContext ui;
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.UserData = &ui;
  io.DisplaySize = ImVec2(680, 540);
  io.DeltaTime = 1.0f / 60.0f;
  unsigned char* pixels = nullptr;
  int w = 0;
  int h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  {
    vesk::ui::ManageServices services;
    services.spawn = [](vesk::ThreadBody) -> vesk::Result<void> { return {}; };
    services.is_dark_mode = [] { return false; };
    auto app = vesk::ui::ManageApp::create(vesk::LoadedConfig{}, false, std::move(services));
    vesk::ui::import_clipboard_text(app, "https://" + std::string(MEGABYTE, 'a'));
    for (auto _ : state) vesk::ui::run_manage_frame(app);
  }
  ImGui::DestroyContext(context);
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_FormFrameWithLongUrl)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
