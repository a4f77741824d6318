#include "platform/system_fonts.h"

#include <system_error>

#include <unistd.h>

namespace vesk::platform {

const std::vector<std::filesystem::path>& cjk_font_paths() {
  static const std::vector<std::filesystem::path> paths{
      "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
      "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
      "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
      "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
  };
  return paths;
}

std::optional<std::filesystem::path> first_readable_cjk_font() {
  for (const auto& path : cjk_font_paths()) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), R_OK) == 0) return path;
  }
  return std::nullopt;
}

}  // namespace vesk::platform
