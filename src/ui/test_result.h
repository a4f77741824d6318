// Storing a finished connection test: the outcome and its fingerprint go into the profile, the
// configuration is saved (a failure is a WARN line) and the report is shown in an alert.
#pragma once

#include <functional>
#include <string>

#include "core/doctor.h"
#include "core/profile.h"

namespace vesk {

// Shows the report: title, text, informational (true) or warning style.
using ReportAlert = std::function<void(const std::string& title, const std::string& text, bool informational)>;

void apply_test_result(LoadedConfig& config, const std::string& id, const DiagnosisReport& report,
                       const ReportAlert& show);
// The same with the program's own alert.
void apply_test_result(LoadedConfig& config, const std::string& id, const DiagnosisReport& report);

}  // namespace vesk
