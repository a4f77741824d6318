// Paths of Claude Code's files and the JSON document rules shared by both of them.
#include "core/claude.h"

#include <atomic>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/paths.h"

namespace vesk {
namespace {

using Path = std::filesystem::path;

// A path computed from the home directory on the first successful call and kept for the run.
// Two threads racing on the first call may both compute it; the first one stored is kept.
template <class Compute>
Result<Path> cached_home_path(std::atomic<const Path*>& cache, Compute compute) {
  if (const Path* cached = cache.load(std::memory_order_acquire)) return *cached;
  VESK_TRY(const auto home, home_dir());
  auto* computed = new Path(compute(home));
  const Path* expected = nullptr;
  if (!cache.compare_exchange_strong(expected, computed, std::memory_order_acq_rel)) {
    delete computed;
    return *expected;
  }
  return *computed;
}

std::atomic<const Path*> g_settings_path{nullptr};
std::atomic<const Path*> g_claude_json_path{nullptr};

// The deepest nesting of arrays and objects in the text, stopping as soon as it passes the
// limit. Brackets inside strings do not count.
bool nesting_exceeds(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

}  // namespace

Result<Path> claude_settings_path() {
  return cached_home_path(g_settings_path, [](const Path& home) { return home / ".claude" / "settings.json"; });
}

Result<Path> claude_json_path() {
  return cached_home_path(g_claude_json_path, [](const Path& home) { return home / ".claude.json"; });
}

void reset_claude_path_caches_for_testing() {
  delete g_settings_path.exchange(nullptr, std::memory_order_acq_rel);
  delete g_claude_json_path.exchange(nullptr, std::memory_order_acq_rel);
}

Result<nlohmann::json> parse_json_document(std::string_view text) {
  if (nesting_exceeds(text, MAX_JSON_DEPTH)) {
    return fail(fmt::format("JSON 嵌套层级超过 {} 层", MAX_JSON_DEPTH));
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

Result<std::optional<nlohmann::json>> read_json_document(const Path& path, std::string_view read_context,
                                                         std::string_view parse_context) {
  VESK_TRY(const auto presence, with_context(fs::probe(path), std::string(read_context)));
  if (presence == fs::Presence::Absent) return std::optional<nlohmann::json>();
  VESK_TRY(const auto text, with_context(fs::read_text_file(path), std::string(read_context)));
  VESK_TRY(auto document, with_context(parse_json_document(text), std::string(parse_context)));
  return std::optional<nlohmann::json>(std::move(document));
}

Result<std::string> render_json_document(const nlohmann::json& document) {
  try {
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return fail(Error(e.what()).context("JSON 文本不是有效的 UTF-8"));
  }
}

}  // namespace vesk
