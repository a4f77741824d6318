// What the edit form does with its contents: the field checks, the profile it describes, the
// save, and the start of its connection test. No drawing here.
#include <chrono>

#include <fmt/format.h>

#include "core/log.h"
#include "core/providers.h"
#include "core/text.h"
#include "ui/manage/banners.h"
#include "ui/manage/edit_form.h"
#include "ui/manage/form.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/window_clock.h"
#include "ui/manage/window_config.h"

namespace vesk::ui {
namespace {

namespace T = log::target;

constexpr const char* CHECK_FAILED = "请检查表单填写";

std::optional<TestStatus> stored_status(FormTestStatus s) {
  switch (s) {
    case FormTestStatus::Pass: return TestStatus::Pass;
    case FormTestStatus::Warn: return TestStatus::Warn;
    case FormTestStatus::Fail: return TestStatus::Fail;
    case FormTestStatus::None: return std::nullopt;
  }
  return std::nullopt;
}

std::int64_t unix_seconds(const WindowClock& clock) {
  const auto since = clock.wall().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

bool is_subscription(const EditForm& form, std::size_t provider) {
  return provider == PROVIDER_ANTHROPIC && form.auth_method == AUTH_SUBSCRIPTION;
}

}  // namespace

// ---------------- field errors ----------------

bool has_field_error(const ManageApp& app, std::string_view key) {
  return app.field_errors.find(std::string(key)) != app.field_errors.end();
}

void clear_field_error(ManageApp& app, std::string_view key) { app.field_errors.erase(std::string(key)); }

void set_field_error(ManageApp& app, std::string_view key, std::string message) {
  app.field_errors[std::string(key)] = std::move(message);
}

// ---------------- save ----------------

Result<void> validate_and_save_form(ManageApp& app) {
  const EditForm& form = app.form;
  app.field_errors.clear();

  if (!text::has_non_whitespace(form.name)) set_field_error(app, FIELD_NAME, "请输入配置名称");
  if (!form.provider) set_field_error(app, FIELD_CHANNEL, "请选择供应商");
  const std::size_t provider = form.provider.value_or(PROVIDER_GLM);

  if (!is_subscription(form, provider)) {
    if (!text::has_non_whitespace(form.credential)) {
      const bool token = provider == PROVIDER_ANTHROPIC && form.auth_method == AUTH_OAUTH_TOKEN;
      set_field_error(app, FIELD_CREDENTIAL, token ? "请输入 OAuth Token" : "请输入 API 密钥");
      if (provider != PROVIDER_OTHER) return fail(CHECK_FAILED);
    }
    if (provider == PROVIDER_OTHER) {
      if (!text::has_non_whitespace(form.base_url)) {
        set_field_error(app, FIELD_BASE_URL, "请输入 Base URL");
      } else {
        const std::string_view url = text::trim_whitespace(form.base_url);
        if (!url.starts_with("http://") && !url.starts_with("https://")) {
          set_field_error(app, FIELD_BASE_URL, "必须以 http:// 或 https:// 开头");
          return fail(CHECK_FAILED);
        }
      }
    }
  }
  if (!app.field_errors.empty()) return fail(CHECK_FAILED);

  // The profile as typed goes into the list as profiles.toml holds it now: one changed outside
  // meanwhile takes the form's values, one removed outside comes back at the end.
  std::string id;
  auto saved = change_window_config(app, [&](LoadedConfig& c) {
    id = form.editing_id ? *form.editing_id : new_profile_id(form.name, unix_seconds(app.clock), c.profiles);
    Profile profile = form_profile(form, id);
    // The test's outcome describes the values it ran on; changed since, the profile is untested.
    const std::string hash = compute_config_hash(profile);
    if (auto status = stored_status(app.form_test_status); status && app.form_tested_hash == hash) {
      profile.test_status = status;
      profile.config_hash = hash;
    }
    upsert_profile(c, std::move(profile));
    if (!c.active) c.active = id;
    return true;
  });
  if (!saved) {
    // The profile stays in the window's configuration for its next save; saving the form again
    // must replace it there, not add a second copy under a fresh id.
    app.form.editing_id = id;
    return fail(fmt::format("保存失败: {}", saved.error().message()));
  }

  app.selected_id = id;
  app.sheet_open = false;
  push_banner(app, banner_saved(app.clock));
  return {};
}

// ---------------- test ----------------

void start_form_test(ManageApp& app) {
  if (!app.form.provider) {
    if (app.services.show_alert) app.services.show_alert("无法测试", "请先填写 API 密钥", false);
    return;
  }
  const Profile profile = form_test_profile(app.form);
  log::info(T::manage_form, "启动异步表单测试: {}", profile.name);
  app.form_testing = true;
  app.form_test_status = FormTestStatus::None;
  app.form_tested_hash = compute_config_hash(profile);
  app.form_test_sheet = app.sheet_closes;
  app.form_test_rx = app.services.spawn_profile_test(profile);
}

}  // namespace vesk::ui
