/*
 * Turns a finished diagnosis into alert text and stores its outcome on a profile.
 * format_test_report writes one line for the first check of each name in REPORT_ORDER, with its
 * status icon, then a blank line and a verdict. When the onboarding check failed, it also runs
 * ensure_onboarding_completed and rewrites the failed onboarding lines with the result. usable
 * counts Pass and Warn as good for both the summary and the verdict.
 */
#include "core/test_report.h"

#include <array>
#include <vector>

#include "core/claude.h"
#include "core/log.h"
#include "core/text.h"

namespace vesk {
namespace {

// Checks named elsewhere are left out of the report.
constexpr std::array<std::string_view, 5> REPORT_ORDER{NETWORK_CHECK, KEY_AUTH_CHECK, KEY_FORMAT_CHECK, API_CHECK,
                                                       ONBOARDING_CHECK};

// When report.checks holds a name twice, only the first item is shown or consulted.
const CheckItem* first_item(const DiagnosisReport& report, std::string_view name) {
  for (const auto& item : report.checks) {
    if (item.name == name) return &item;
  }
  return nullptr;
}

bool usable(CheckStatus overall) { return overall == CheckStatus::Pass || overall == CheckStatus::Warn; }

// There is always at least one element: "" gives one empty line, and "a\n" gives "a" and "". So
// join_lines(split_lines(t)) returns t unchanged.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    auto nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// Runs the repair and rewrites every failed onboarding line by its outcome.
std::string repair_onboarding(const std::string& text) {
  auto repaired = ensure_onboarding_completed();
  std::string replacement;
  if (repaired) {
    log::info(log::target::doctor, "Onboarding 已自动修复");
    replacement = "初次引导: 重启 ClaudeCode 生效 ⚠";
  } else {
    log::error(log::target::doctor, "Onboarding 修复失败: {}", repaired.error().message());
    replacement = "初次引导: 修复失败 - " + repaired.error().message() + " ✗";
  }
  // The repair runs once, before any line is rewritten, so every matching line gets the same
  // replacement. Lines that don't both start with the label and end in ✗ are kept.
  auto lines = split_lines(text);
  for (auto& line : lines) {
    if (line.starts_with("初次引导:") && line.ends_with("✗")) line = replacement;
  }
  return join_lines(lines);
}

}  // namespace

TestStatus stored_outcome(CheckStatus overall) {
  switch (overall) {
    case CheckStatus::Fail: return TestStatus::Fail;
    case CheckStatus::Warn: return TestStatus::Warn;
    // Pass and Skipped both store as Pass.
    default: return TestStatus::Pass;
  }
}

std::string_view check_icon(CheckStatus status) {
  switch (status) {
    case CheckStatus::Pass: return "✓";
    case CheckStatus::Warn: return "⚠";
    case CheckStatus::Fail: return "✗";
    case CheckStatus::Skipped: return "–";
  }
  // Reached only for a value outside the four named statuses.
  return "–";
}

std::string format_test_summary(const DiagnosisReport& report) {
  // The name is cut before the suffix is added, so the suffix always appears whole.
  return truncate_display_width(report.profile_name, 30) + (usable(report.overall) ? " 配置可用" : " 配置需要修复");
}

std::string format_test_report(const DiagnosisReport& report) {
  std::vector<std::string> lines;
  for (auto name : REPORT_ORDER) {
    if (const CheckItem* item = first_item(report, name)) {
      lines.push_back(std::string(name) + ": " + item->detail + " " + std::string(check_icon(item->status)));
    }
  }
  lines.emplace_back();
  lines.emplace_back(usable(report.overall) ? "可用于 Claude Code ✓" : "请修复上述 ✗ 问题");
  std::string text = join_lines(lines);
  const CheckItem* onboarding = first_item(report, ONBOARDING_CHECK);
  // Formatting has a side effect: each call on a report whose onboarding check failed runs the
  // repair again.
  if (onboarding != nullptr && onboarding->status == CheckStatus::Fail) text = repair_onboarding(text);
  return text;
}

bool store_test_result(std::vector<Profile>& profiles, std::string_view id, const DiagnosisReport& report) {
  Profile* p = find_profile(profiles, id);
  if (p == nullptr) return false;
  p->test_status = stored_outcome(report.overall);
  p->config_hash = report.config_hash;
  return true;
}

}  // namespace vesk
