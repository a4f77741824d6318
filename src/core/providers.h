// Provider settings: the default endpoints and models, the domain markers searched in URLs and the
// vendor key prefixes. One place, used by the settings writer, detection, the connection test, the
// edit form and the clipboard import. Every value is a string literal, so `.data()` of one is a
// NUL-terminated C string.
#pragma once

#include <string_view>

namespace vesk {

inline constexpr std::string_view ANTHROPIC_API_ENDPOINT = "https://api.anthropic.com";
inline constexpr std::string_view MINIMAX_CN_ENDPOINT = "https://api.minimaxi.com/anthropic";
inline constexpr std::string_view MINIMAX_INTL_ENDPOINT = "https://api.minimax.io/anthropic";
inline constexpr std::string_view GLM_ENDPOINT = "https://open.bigmodel.cn/api/anthropic";

// The models of a vendor's profile that names none of its own: what Claude Code is told to use,
// what the connection test asks for, and the edit form's hints.
inline constexpr std::string_view MINIMAX_DEFAULT_MODEL = "MiniMax-M2.1";
inline constexpr std::string_view GLM_DEFAULT_MODEL = "glm-4.7";
inline constexpr std::string_view GLM_DEFAULT_HAIKU_MODEL = "glm-4.5-air";

inline constexpr std::string_view MINIMAX_CN_DOMAIN = "minimaxi.com";
inline constexpr std::string_view MINIMAX_INTL_DOMAIN = "minimax.io";
inline constexpr std::string_view GLM_DOMAIN = "bigmodel.cn";
inline constexpr std::string_view ANTHROPIC_DOMAIN = "anthropic.com";

inline constexpr std::string_view ANTHROPIC_KEY_PREFIX = "sk-ant-";
inline constexpr std::string_view SECRET_KEY_PREFIX = "sk-";
// A relay vendor's published key prefix: two lower-case letters and an underscore.
inline constexpr std::string_view RELAY_KEY_PREFIX = "cr_";

}  // namespace vesk

namespace vesk {

// The providers' own pages behind the edit form's help links.
inline constexpr std::string_view GLM_API_KEY_URL = "https://open.bigmodel.cn/usercenter/apikeys";
inline constexpr std::string_view GLM_CODING_PLAN_URL = "https://bigmodel.cn/claude-code";
inline constexpr std::string_view MINIMAX_API_KEY_URL =
    "https://platform.minimaxi.com/user-center/basic-information/interface-key";
inline constexpr std::string_view MINIMAX_CODING_PLAN_URL = "https://platform.minimaxi.com/subscribe/coding-plan";
inline constexpr std::string_view CLAUDE_LOGIN_HELP_URL =
    "https://support.anthropic.com/en/articles/11145838-using-claude-code-with-your-pro-or-max-plan";
inline constexpr std::string_view CLAUDE_PRICING_URL = "https://claude.com/pricing";
inline constexpr std::string_view ANTHROPIC_API_KEYS_URL = "https://console.anthropic.com/settings/keys";

}  // namespace vesk
