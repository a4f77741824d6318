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
  ++copy.reloads;
  return true;
}

Result<bool> change_config(StoredConfig& copy, std::string_view log_target, const ConfigEdit& edit,
                           const BeforeSave& before_save) {
  follow_config_file(copy, log_target);
  // The copy holds the configuration the next save would write: the edit goes in again only
  // when a reload replaced it. A version that does not load leaves the copy (with the change
  // made on the last version read) to replace it.
  bool edited = false;
  for (int round = 1;; ++round) {
    if (!edited) {
      if (!edit(copy)) return false;
      if (before_save && !before_save(copy)) return false;
      edited = true;
    }
    const Replacing replacing = copy.file_loads ? Replacing::Loadable : Replacing::Unknown;
    VESK_TRY(const auto written, save_config_over(copy.config(), copy.file, replacing));
    if (written) {
      copy.file = *written;
      copy.file_loads = true;
      return true;
    }
    if (follow_config_file(copy, log_target)) edited = false;
    if (round == CHANGE_ROUNDS) break;
  }
  // The change stays in the copy, made on the last version read, for the next save to take along.
  if (!edited) edit(copy);
  return fail(CONFIG_KEEPS_CHANGING);
}

}  // namespace vesk
