#include "ui/manage/job_results.h"

#include <string>
#include <utility>

#include "core/log.h"
#include "core/test_report.h"
#include "ui/manage/banners.h"
#include "ui/manage/manage_app.h"
#include "ui/manage/window_config.h"
#include "ui/test_result.h"

namespace vesk::ui {
namespace {

namespace T = log::target;

// A finished test from the list, the detail view or a banner: the outcome stored with the
// fingerprint of the profile as tested, the configuration saved, the report shown.
void apply_window_test_result(ManageApp& app, const std::string& id, const DiagnosisReport& report) {
  take_outside_config_change(app);
  apply_test_result(app.config, T::manage, id, report, app.services.show_ok_alert);
  take_config_reloads(app);
}

void take_update_result(ManageApp& app) {
  if (!app.update_rx) return;
  auto r = app.update_rx->try_recv();
  if (!r) return;
  UpdateOutcome& outcome = r.value();
  if (!outcome) {
    log::warn(T::manage, "检查更新失败: {}", outcome.error().message());
  } else if (outcome->has_value()) {
    const VersionInfo& info = **outcome;
    log::info(T::manage, "发现新版本: {}", info.version);
    app.update_info = info;
    push_banner(app, banner_update_available(app.clock, info));
  } else {
    log::debug(T::manage, "已是最新版本");
  }
  app.update_rx.reset();
}

void take_detection_result(ManageApp& app) {
  if (!app.migration_rx) return;
  auto r = app.migration_rx->try_recv();
  // A detection thread that ended without a message found nothing: the welcome dialog must not
  // wait for it forever.
  if (r.empty()) return;
  if (r && r.value()) {
    const DetectedSettings& d = *r.value();
    log::info(T::manage, "检测到配置，供应商: {}", auth_channel_label(d.auth_channel));
    if (!app.config.profiles.empty()) push_banner(app, banner_migration_detected(app.clock, d));
    app.pending_migration = d;
  }
  if (app.config.profiles.empty()) app.detection_done = true;
  app.migration_rx.reset();
}

void take_residue_result(ManageApp& app) {
  if (!app.residue_rx) return;
  auto r = app.residue_rx->try_recv();
  if (!r) return;
  if (r.value()) {
    const ResidualModels& list = *r.value();
    log::info(T::manage, "检测到配置冲突，残留模型: {}", debug_pairs(list));
    push_banner(app, banner_config_conflict(app.clock, list));
    app.residue = list;
  }
  app.residue_rx.reset();
}

void take_test_result(ManageApp& app) {
  if (!app.test_rx) return;
  auto r = app.test_rx->try_recv();
  if (r.empty()) return;
  app.testing_id.reset();
  if (r) {
    const DiagnosisReport report = std::move(r.value());
    log::info(T::manage, "测试完成: {}", report.profile_id);
    app.test_rx.reset();
    if (app.services.apply_test_result) app.services.apply_test_result(app.config, report.profile_id, report);
    else apply_window_test_result(app, report.profile_id, report);
    return;
  }
  // The test thread ended without a report: the test is over, nothing to apply.
  app.test_rx.reset();
}

void take_form_test_result(ManageApp& app) {
  if (!app.form_test_rx) return;
  auto r = app.form_test_rx->try_recv();
  if (r.empty()) return;
  app.form_testing = false;
  if (!r) {
    // The test thread ended without a report; the form's test button comes back.
    app.form_test_rx.reset();
    return;
  }
  const DiagnosisReport report = std::move(r.value());
  app.form_test_rx.reset();
  log::info(T::manage, "表单测试完成");
  // The outcome belongs to the form the test was started from: once that sheet has closed, a
  // later form (with other values) must not take it as its own.
  if (app.form_test_sheet == app.sheet_closes) {
    switch (report.overall) {
      case CheckStatus::Pass: app.form_test_status = FormTestStatus::Pass; break;
      case CheckStatus::Warn: app.form_test_status = FormTestStatus::Warn; break;
      case CheckStatus::Fail:
      case CheckStatus::Skipped: app.form_test_status = FormTestStatus::Fail; break;
    }
  }
  const bool usable = report.overall == CheckStatus::Pass || report.overall == CheckStatus::Warn;
  const std::string title = format_test_summary(report);
  const std::string text = format_test_report(report);
  if (app.services.show_ok_alert) app.services.show_ok_alert(title, text, usable);
}

}  // namespace

bool background_result_waiting(const ManageApp& app) {
  // The frame takes the update check's and the leftover check's answer only; a detection or a
  // test that ended without one is taken too.
  const auto answered = [](const auto& rx) { return rx && rx->has_value(); };
  const auto over = [](const auto& rx) { return rx && rx->ready(); };
  return answered(app.update_rx) || answered(app.residue_rx) || over(app.migration_rx) || over(app.test_rx) ||
         over(app.form_test_rx);
}

void apply_background_results(ManageApp& app) {
  take_update_result(app);
  take_detection_result(app);
  take_residue_result(app);
  take_test_result(app);
  take_form_test_result(app);
}

}  // namespace vesk::ui
