#include "ui/test_result.h"

#include "core/log.h"
#include "core/test_report.h"
#include "platform/alert.h"

namespace vesk {

void apply_test_result(StoredConfig& config, std::string_view log_target, const std::string& id,
                       const DiagnosisReport& report, const ReportAlert& show) {
  const std::string title = format_test_summary(report);
  // Saved also when the profile is gone: the file is then written as it is.
  auto saved = change_config(config, log_target, [&](LoadedConfig& c) {
    store_test_result(c.profiles, id, report);
    return true;
  });
  if (!saved) log::warn(log::target::doctor, "保存测试缓存失败: {}", saved.error().message());
  const std::string text = format_test_report(report);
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
