// Claude Code's onboarding flag in ~/.claude.json.
#include "core/claude.h"
#include "core/fs.h"
#include "core/log.h"

namespace vesk {
namespace {

using nlohmann::json;

constexpr const char* ONBOARDING_KEY = "hasCompletedOnboarding";
constexpr const char* NOT_AN_OBJECT_ERROR = "~/.claude.json 顶层不是 JSON 对象";

bool flag_is_set(const json& document) {
  if (!document.is_object()) return false;
  auto it = document.find(ONBOARDING_KEY);
  return it != document.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

Result<bool> ensure_onboarding_completed() {
  auto path = claude_json_path();
  if (!path) return fail(path.error());
  auto read = read_json_document(*path, CLAUDE_JSON_READ_ERROR, CLAUDE_JSON_PARSE_ERROR);
  if (!read) return fail(read.error());
  json document = *read ? std::move(**read) : json::object();

  if (flag_is_set(document)) return false;
  if (document.is_null()) document = json::object();
  if (!document.is_object()) return fail(NOT_AN_OBJECT_ERROR);
  document[ONBOARDING_KEY] = true;

  const auto parent = path->parent_path();
  auto presence = fs::probe(parent);
  if (!presence) return fail(presence.error());
  if (*presence == fs::Presence::Absent) {
    if (auto made = fs::create_directories(parent); !made) return fail(made.error());
  }
  auto bytes = render_json_document(document);
  if (!bytes) return fail(bytes.error());
  if (auto written = fs::atomic_write(*path, *bytes); !written) return fail(written.error());
  log::info(log::target::claude, "已设置 ~/.claude.json hasCompletedOnboarding: true");
  return true;
}

}  // namespace vesk
