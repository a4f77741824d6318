/*
 * Records a finished test in its profile through change_config, logs a failed save or a missing
 * profile, and hands the formatted report to the caller's alert.
 */
#include "ui/test_result.h"

#include "core/log.h"
#include "core/put_in_effect.h"
#include "core/test_report.h"
#include "platform/alert.h"

namespace vesk {

void apply_test_result(StoredConfig& config, std::string_view log_target, const std::string& id,
                       const DiagnosisReport& report, const ReportAlert& show) {
  const std::string title = format_test_summary(report);
  // A profile that is gone from the file records nothing, and nothing is saved.
  auto saved =
      change_config(config, log_target, [&](LoadedConfig& c) { return store_test_result(c.profiles, id, report); });
  // The two failures are told apart: an error from the save is logged here, while a false answer
  // means the profile was not found.
  if (!saved) log::warn(log::target::doctor, "保存测试缓存失败: {}", saved.error().message());
  else if (!*saved) warn_profile_gone(log_target, report.profile_name);
  const std::string text = format_test_report(report);
  // Pass and Warn give the informational style; any other overall status gives the warning style.
  const bool usable = report.overall == CheckStatus::Pass || report.overall == CheckStatus::Warn;
  if (show) show(title, text, usable);
}

void apply_test_result(StoredConfig& config, std::string_view log_target, const std::string& id,
                       const DiagnosisReport& report) {
  apply_test_result(
      config, log_target, id, report, [](const std::string& title, const std::string& text, bool informational) {
        platform::show_ok_alert(title, text,
                                informational ? platform::AlertStyle::Informational : platform::AlertStyle::Warning);
      });
}

}  // namespace vesk
