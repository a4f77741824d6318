#include "core/stored_config.h"

#include <utility>

#include "core/log.h"
#include "core/paths.h"
#include "core/profiles_store.h"

namespace vesk {
namespace {

using Clock = std::chrono::steady_clock;

// Reads profiles.toml's versions into a copy: a load into scratch, taken once the file is found
// to be still the version read.
struct ConfigReader {
  StoredConfig& copy;
  std::optional<Result<LoadedConfig>> loaded;

  VersionReader reader() {
    return VersionReader{
        .read =
            [this](const Look& look) {
              loaded = look.hold ? load_config(look.hold->fd()) : load_config();
              return loaded->has_value();
            },
        .take =
            [this](bool loads) {
              copy.file_loads = loads;
              if (!loads) return;
              static_cast<LoadedConfig&>(copy) = std::move(**loaded);
              ++copy.reloads;
            },
    };
  }
  // What the last read that did not load gave.
  [[nodiscard]] Error error() const {
    if (loaded && !loaded->has_value()) return loaded->error();
    return Error("读取 profiles.toml 失败");
  }
};

}  // namespace

fs::Identity config_file_identity() {
  SharedFile* file = profiles_toml_file();
  return file != nullptr ? file->identity() : std::nullopt;
}

Result<StoredConfig> load_stored_config() {
  StoredConfig copy;
  SharedFile* file = profiles_toml_file();
  if (file == nullptr) {
    VESK_TRY(LoadedConfig loaded, load_config());
    return StoredConfig(std::move(loaded));
  }
  ConfigReader reading{copy, std::nullopt};
  switch (bring_up(*file, copy.held, reading.reader(), false, Clock::now() + WHOLE_VERSION_WAIT).follow) {
    case FileFollow::Unloadable: return fail(reading.error());
    case FileFollow::Unfinished: return fail(CONFIG_BEING_WRITTEN);
    case FileFollow::Same:
    case FileFollow::Reloaded: break;
  }
  copy.reloads = 0;
  return copy;
}

FileFollow follow_config_file(StoredConfig& copy, std::string_view log_target, std::chrono::milliseconds wait) {
  SharedFile* file = profiles_toml_file();
  if (file == nullptr) return FileFollow::Same;
  ConfigReader reading{copy, std::nullopt};
  return bring_up(*file, copy.held, reading.reader(), false, Clock::now() + wait, log_target).follow;
}

Result<bool> change_config(StoredConfig& copy, std::string_view log_target, const ConfigEdit& edit,
                           const BeforeSave& before_save) {
  VESK_TRY_VOID(profiles_toml_path());
  SharedFile& file = *profiles_toml_file();
  ConfigReader reading{copy, std::nullopt};
  // The copy holds the configuration the next save writes: the edit goes in again only when a
  // reload replaced it. A version that does not load leaves the copy (with the change made on the
  // last version read) to replace it.
  bool edited = false;
  VersionReader reader = reading.reader();
  const auto take = reader.take;
  reader.take = [&, take](bool loads) {
    take(loads);
    if (loads) edited = false;
  };
  ChangeSteps steps{
      .reader = reader,
      .make = [&](bool to_write) -> Result<std::optional<std::string>> {
        if (!edited) {
          if (!edit(copy)) return std::optional<std::string>();
          edited = true;
          if (to_write && before_save && !before_save(copy)) return std::optional<std::string>();
        }
        return std::optional<std::string>(render_profiles_toml(copy.config()));
      },
      .write = [&](std::string_view, const fs::Identity& made_on,
                   const fs::VersionHold* hold) -> Result<fs::WrittenOver> {
        const Replacing replacing = copy.file_loads ? Replacing::Loadable : Replacing::Unknown;
        VESK_TRY(fs::WrittenOver written, save_config_over(copy.config(), made_on, replacing, hold));
        if (written.replaced) copy.file_loads = true;
        return written;
      },
      // An edit that finds nothing to change in the last whole version has nothing to wait for.
      .worth_waiting =
          [&] {
            LoadedConfig trial = copy;
            return edit(trial);
          },
      .make_waits = static_cast<bool>(before_save),
  };
  return change_shared_file(file, copy.held, log_target, steps);
}

}  // namespace vesk
