#include "platform/system_fonts.h"

#include <unistd.h>
#include <climits>
#include <cstring>
#include <system_error>

#include "core/fs.h"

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

ImFont* add_font_file(ImFontAtlas& atlas, const std::filesystem::path& path, float size, const ImFontConfig& config,
                      const ImWchar* glyphs) {
  auto bytes = fs::read_file(path);
  if (!bytes || bytes->empty() || bytes->size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  void* data = IM_ALLOC(bytes->size());
  std::memcpy(data, bytes->data(), bytes->size());
  ImFontConfig owned = config;
  owned.FontDataOwnedByAtlas = true;
  return atlas.AddFontFromMemoryTTF(data, static_cast<int>(bytes->size()), size, &owned, glyphs);
}

}  // namespace vesk::platform
