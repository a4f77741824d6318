// Turning a finished connection test into what the user sees and what the profile keeps: the
// alert title and text, and the stored outcome with the fingerprint it belongs to.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/doctor.h"
#include "core/profile.h"

namespace vesk {

[[nodiscard]] TestStatus stored_outcome(CheckStatus overall);
[[nodiscard]] std::string_view check_icon(CheckStatus status);

// The profile name cut to 30 columns, then " 配置可用" or " 配置需要修复".
[[nodiscard]] std::string format_test_summary(const DiagnosisReport& report);
// One line per check in a fixed order, an empty line and the conclusion. Repairs Claude Code's
// onboarding flag when that check failed and says so in its line. Main thread only.
[[nodiscard]] std::string format_test_report(const DiagnosisReport& report);

// Stores the outcome and the tested fingerprint in the first profile with the id (none: nothing
// changes). Returns whether a profile was changed.
bool store_test_result(std::vector<Profile>& profiles, std::string_view id, const DiagnosisReport& report);

}  // namespace vesk
