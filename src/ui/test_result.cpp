#include "ui/test_result.h"

#include "core/log.h"
#include "core/profiles_store.h"
#include "core/test_report.h"
#include "platform/alert.h"

namespace vesk {

void apply_test_result(LoadedConfig& config, const std::string& id, const DiagnosisReport& report,
                       const ReportAlert& show) {
  const std::string title = format_test_summary(report);
  Config plain{std::move(config.profiles), std::move(config.active)};
  store_test_result(plain, id, report);
  if (auto saved = save_config(plain); !saved) {
    log::warn(log::target::doctor, "保存测试缓存失败: {}", saved.error().message());
  }
  config.profiles = std::move(plain.profiles);
  config.active = std::move(plain.active);
  const std::string text = format_test_report(report);
  const bool usable = report.overall == CheckStatus::Pass || report.overall == CheckStatus::Warn;
  if (show) show(title, text, usable);
}

void apply_test_result(LoadedConfig& config, const std::string& id, const DiagnosisReport& report) {
  apply_test_result(config, id, report, [](const std::string& title, const std::string& text, bool informational) {
    platform::show_ok_alert(title, text,
                            informational ? platform::AlertStyle::Informational : platform::AlertStyle::Warning);
  });
}

}  // namespace vesk
