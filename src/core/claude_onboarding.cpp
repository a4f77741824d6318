// Claude Code's onboarding flag in ~/.claude.json.
#include <optional>
#include "core/claude.h"

#include "core/fs.h"
#include "core/log.h"

namespace vesk {
namespace {

using nlohmann::json;

constexpr const char* ONBOARDING_KEY = "hasCompletedOnboarding";
constexpr const char* NOT_AN_OBJECT_ERROR = "~/.claude.json 顶层不是 JSON 对象";

// Only a boolean true counts as set; a string "true" or the number 1 is replaced by true.
bool flag_is_set(const json& document) {
  if (!document.is_object()) return false;
  auto it = document.find(ONBOARDING_KEY);
  return it != document.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

Result<bool> ensure_onboarding_completed() {
  VESK_TRY(SharedFile* const file, claude_json_file());
  const JsonChange how{
      .read_context = CLAUDE_JSON_READ_ERROR, .parse_context = CLAUDE_JSON_PARSE_ERROR, .create_directory = true};
  VESK_TRY(const bool changed,
           change_json_file(*file, how, [](std::optional<json> read) -> Result<std::optional<json>> {
             // With no file the edit starts from an empty object, so the file (and its directory)
             // is created.
             json document = read ? std::move(*read) : json::object();
             // Returning none means nothing to write, so change_json_file answers false and the
             // file stays untouched.
             if (flag_is_set(document)) return std::optional<json>();
             // A document that is literally null becomes an object; any other non-object, such as
             // an array, is an error and nothing is written.
             if (document.is_null()) document = json::object();
             if (!document.is_object()) return fail(NOT_AN_OBJECT_ERROR);
             document[ONBOARDING_KEY] = true;
             return std::optional<json>(std::move(document));
           }));
  // Logged only when something was actually written.
  if (changed) log::info(log::target::claude, "已设置 ~/.claude.json hasCompletedOnboarding: true");
  return changed;
}

}  // namespace vesk
