#include "core/stored_config.h"

#include <utility>

#include "core/log.h"
#include "core/paths.h"
#include "core/profiles_store.h"

namespace vesk {

fs::Identity config_file_identity() {
  auto path = profiles_toml_path();
  if (!path) return std::nullopt;
  return fs::identity(*path);
}

Result<StoredConfig> load_stored_config() {
  const fs::Identity version = config_file_identity();
  VESK_TRY(auto loaded, load_config());
  StoredConfig copy(std::move(loaded), version);
  copy.file_loads = true;
  return copy;
}

bool follow_config_file(StoredConfig& copy, std::string_view log_target) {
  const fs::Identity now = config_file_identity();
  if (now == copy.file) return false;
  log::info(log_target, "检测到 profiles.toml 变化，重新加载配置");
  copy.file = now;
  auto loaded = load_config();
  copy.file_loads = loaded.has_value();
  if (!loaded) return false;
  static_cast<LoadedConfig&>(copy) = std::move(*loaded);
  return true;
}

Result<bool> change_config(StoredConfig& copy, std::string_view log_target, const ConfigEdit& edit) {
  follow_config_file(copy, log_target);
  if (!edit(copy)) return false;
  VESK_TRY(copy.file, save_config(copy.config(), copy.file_loads ? Replacing::Loadable : Replacing::Unknown));
  copy.file_loads = true;
  return true;
}

}  // namespace vesk
