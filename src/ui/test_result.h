// Storing a finished connection test: the outcome and its fingerprint go into the profile, the
// configuration is saved (a failure is a WARN line) and the report is shown in an alert.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/doctor.h"
#include "core/stored_config.h"

namespace vesk {

// Shows the report: title, text, informational (true) or warning style.
using ReportAlert = std::function<void(const std::string& title, const std::string& text, bool informational)>;

// The outcome goes to the profile as profiles.toml holds it now (change_config, whose reload line
// carries `log_target`), so a result that arrives after an outside edit keeps that edit; a profile
// that is no longer in the file records nothing, nothing is saved and a WARN line says so. The
// report is shown either way.
void apply_test_result(StoredConfig& config, std::string_view log_target, const std::string& id,
                       const DiagnosisReport& report, const ReportAlert& show);
// The same with the program's own alert.
void apply_test_result(StoredConfig& config, std::string_view log_target, const std::string& id,
                       const DiagnosisReport& report);

}  // namespace vesk
