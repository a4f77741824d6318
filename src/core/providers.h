// Provider settings: the default endpoints, the domain markers searched in URLs and the vendor
// key prefixes. One place, used by the settings writer, detection, the connection test and the
// clipboard import.
#pragma once

#include <string_view>

namespace vesk {

inline constexpr std::string_view ANTHROPIC_API_ENDPOINT = "https://api.anthropic.com";
inline constexpr std::string_view MINIMAX_CN_ENDPOINT = "https://api.minimaxi.com/anthropic";
inline constexpr std::string_view MINIMAX_INTL_ENDPOINT = "https://api.minimax.io/anthropic";
inline constexpr std::string_view GLM_ENDPOINT = "https://open.bigmodel.cn/api/anthropic";

inline constexpr std::string_view MINIMAX_CN_DOMAIN = "minimaxi.com";
inline constexpr std::string_view MINIMAX_INTL_DOMAIN = "minimax.io";
inline constexpr std::string_view GLM_DOMAIN = "bigmodel.cn";
inline constexpr std::string_view ANTHROPIC_DOMAIN = "anthropic.com";

inline constexpr std::string_view ANTHROPIC_KEY_PREFIX = "sk-ant-";
inline constexpr std::string_view SECRET_KEY_PREFIX = "sk-";
// A relay vendor's published key prefix: two lower-case letters and an underscore.
inline constexpr std::string_view RELAY_KEY_PREFIX = "cr_";

}  // namespace vesk
