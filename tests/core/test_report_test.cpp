#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/claude.h"
#include "core/test_report.h"
#include "core/text.h"
#include "support/temp_home.h"
#include "support/write_faults.h"

namespace vesk {
namespace {

using testing::LogCapture;
using testing::TempHome;

DiagnosisReport report(std::vector<CheckItem> checks, CheckStatus overall, std::string name = "GLM") {
  DiagnosisReport r;
  r.profile_id = "glm_1";
  r.profile_name = std::move(name);
  r.checks = std::move(checks);
  r.overall = overall;
  r.config_hash = "0123456789abcdef";
  return r;
}

std::vector<CheckItem> items(CheckStatus onboarding = CheckStatus::Pass, CheckStatus format = CheckStatus::Pass) {
  // The order of the report's items differs from the order of the text's lines.
  return {
      {"连接正常", std::string(NETWORK_CHECK), CheckStatus::Pass},
      {"格式正确", std::string(KEY_FORMAT_CHECK), format},
      {"接口兼容", std::string(API_CHECK), CheckStatus::Pass},
      {"Key 有效", std::string(KEY_AUTH_CHECK), CheckStatus::Pass},
      {onboarding == CheckStatus::Fail ? "未完成" : "已完成", std::string(ONBOARDING_CHECK), onboarding},
  };
}

TEST(TestReport, PassAndWarnReadAsUsable) {
  TempHome home;
  auto pass = report(items(), CheckStatus::Pass);
  EXPECT_EQ(format_test_summary(pass), "GLM 配置可用");
  EXPECT_EQ(format_test_report(pass),
            "网络连接: 连接正常 ✓\nKey 验证: Key 有效 ✓\nKey 格式: 格式正确 ✓\nAPI 兼容: 接口兼容 ✓\n"
            "初次引导: 已完成 ✓\n\n可用于 Claude Code ✓");
  EXPECT_EQ(stored_outcome(pass.overall), TestStatus::Pass);

  auto warn = report(items(CheckStatus::Pass, CheckStatus::Warn), CheckStatus::Warn);
  EXPECT_EQ(format_test_summary(warn), "GLM 配置可用");
  EXPECT_TRUE(format_test_report(warn).ends_with("\n\n可用于 Claude Code ✓"));
  EXPECT_EQ(stored_outcome(warn.overall), TestStatus::Warn);
}

TEST(TestReport, FailureTitleLongNameAndSkippedIcon) {
  TempHome home;
  auto checks = items();
  checks[0] = {"无法连接", std::string(NETWORK_CHECK), CheckStatus::Fail};
  checks[2] = {"网络未连通", std::string(API_CHECK), CheckStatus::Skipped};
  checks[3] = {"网络未连通", std::string(KEY_AUTH_CHECK), CheckStatus::Skipped};
  std::string forty_wide;
  for (int i = 0; i < 40; ++i) forty_wide += "长";
  auto r = report(checks, CheckStatus::Fail, forty_wide);
  EXPECT_EQ(format_test_summary(r), truncate_display_width(forty_wide, 30) + " 配置需要修复");
  EXPECT_TRUE(format_test_summary(r).starts_with(forty_wide.substr(0, 13 * 3) + "..."));
  std::string text = format_test_report(r);
  EXPECT_NE(text.find("API 兼容: 网络未连通 –"), std::string::npos);
  EXPECT_NE(text.find("Key 验证: 网络未连通 –"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n\n请修复上述 ✗ 问题"));
  EXPECT_FALSE(text.ends_with("\n"));
  EXPECT_EQ(stored_outcome(r.overall), TestStatus::Fail);
}

TEST(TestReport, FailedOnboardingIsRepaired) {
  TempHome home;
  LogCapture logs;
  auto r = report(items(CheckStatus::Fail), CheckStatus::Fail);
  std::string text = format_test_report(r);
  EXPECT_NE(text.find("\n初次引导: 重启 ClaudeCode 生效 ⚠\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("请修复上述 ✗ 问题")) << "the conclusion is not recomputed";
  EXPECT_EQ(format_test_summary(r), "GLM 配置需要修复");
  EXPECT_TRUE(logs.contains("tarn::core::doctor: Onboarding 已自动修复"));
  EXPECT_NE(testing::read_file(home / ".claude.json").find("\"hasCompletedOnboarding\": true"), std::string::npos);
}

TEST(TestReport, FailedRepairIsShownInItsLine) {
  TempHome home;
  LogCapture logs;
  std::string text;
  {
    // The temporary file cannot be created in a read-only home.
    ::chmod(home.path().c_str(), 0555);
    testing::PermissionChecksApply checked;
    text = format_test_report(report(items(CheckStatus::Fail), CheckStatus::Fail));
  }
  const std::string error = "写入临时文件失败: " + (home / ".claude.json").string() + ": " + std::strerror(EACCES);
  EXPECT_NE(text.find("初次引导: 修复失败 - " + error + " ✗"), std::string::npos) << text;
  EXPECT_EQ(logs.count("ERROR tarn::core::doctor: Onboarding 修复失败: " + error + "\n"), 1u);
}

TEST(TestReport, StoresTheTestedFingerprint) {
  Profile p;
  p.id = "glm_1";
  p.auth_channel = AuthChannel::Glm;
  p.credential = "edited after the test";
  Config config{{p}, std::nullopt};
  auto r = report(items(), CheckStatus::Warn);
  EXPECT_TRUE(store_test_result(config.profiles, "glm_1", r));
  EXPECT_EQ(config.profiles[0].test_status, TestStatus::Warn);
  EXPECT_EQ(config.profiles[0].config_hash, std::optional<std::string>("0123456789abcdef"));
  EXPECT_FALSE(store_test_result(config.profiles, "gone", r));
}

}  // namespace
}  // namespace vesk
