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
  VESK_TRY(const auto path, claude_json_path());
  VESK_TRY(auto read, read_json_document(path, CLAUDE_JSON_READ_ERROR, CLAUDE_JSON_PARSE_ERROR));
  json document = read ? std::move(*read) : json::object();

  if (flag_is_set(document)) return false;
  if (document.is_null()) document = json::object();
  if (!document.is_object()) return fail(NOT_AN_OBJECT_ERROR);
  document[ONBOARDING_KEY] = true;

  const auto parent = path.parent_path();
  VESK_TRY(const auto presence, fs::probe(parent));
  if (presence == fs::Presence::Absent) VESK_TRY_VOID(fs::create_directories(parent));
  VESK_TRY(const auto bytes, render_json_document(document));
  VESK_TRY_VOID(fs::atomic_write(path, bytes));
  log::info(log::target::claude, "已设置 ~/.claude.json hasCompletedOnboarding: true");
  return true;
}

}  // namespace vesk
