// The connection test of a profile: five checks (network, key format, Messages API, key
// acceptance, Claude Code's onboarding flag) run in parallel on the shared pool, on a worker
// thread of their own, and one DiagnosisReport sent back over a one-shot channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/channel.h"
#include "core/http.h"
#include "core/profile.h"

namespace vesk {

enum class CheckStatus : std::uint8_t { Pass = 0, Warn = 1, Fail = 2, Skipped = 3 };

struct CheckItem {
  std::string detail;
  std::string name;
  CheckStatus status = CheckStatus::Pass;

  bool operator==(const CheckItem&) const = default;
};

struct DiagnosisReport {
  std::string profile_id;
  std::string profile_name;
  std::vector<CheckItem> checks;  // always the five checks, in the order of the names below
  CheckStatus overall = CheckStatus::Pass;
  // compute_config_hash of the profile exactly as it was tested, so that a stored outcome
  // describes the settings it came from rather than later edits.
  std::string config_hash;

  bool operator==(const DiagnosisReport&) const = default;
};

inline constexpr std::string_view NETWORK_CHECK = "网络连接";
inline constexpr std::string_view KEY_FORMAT_CHECK = "Key 格式";
inline constexpr std::string_view API_CHECK = "API 兼容";
inline constexpr std::string_view KEY_AUTH_CHECK = "Key 验证";
inline constexpr std::string_view ONBOARDING_CHECK = "初次引导";

// The overall time limit of each request; tests shorten them.
struct DiagnosisTimeouts {
  std::chrono::milliseconds network{std::chrono::seconds(3)};
  std::chrono::milliseconds api{std::chrono::seconds(8)};  // per probe request
};

// What the probe got back: status 0 when there was no response.
struct ProbeAnswer {
  std::uint16_t status = 0;
  std::string body;

  bool operator==(const ProbeAnswer&) const = default;
};

struct ProbeModels {
  std::string first;
  std::string second;  // tried only after a 400 that mentions the model
};

// ---- choices and pure rules ----

[[nodiscard]] std::string test_endpoint(const Profile& profile);
[[nodiscard]] ProbeModels probe_models(const Profile& profile);
// The endpoint without its trailing slashes, followed by "/v1/messages".
[[nodiscard]] std::string probe_url(std::string_view endpoint);
// For the log: first four characters, "****", last four, counted in characters. A shorter
// credential than MIN_SHOWN_CREDENTIAL_CHARS is all "****": eight of nine characters would
// leave it guessable.
inline constexpr std::size_t MIN_SHOWN_CREDENTIAL_CHARS = 20;
[[nodiscard]] std::string mask_credential(std::string_view credential);
// Fail over Warn over Pass; Skipped counts as passed.
[[nodiscard]] CheckStatus overall_status(const std::vector<CheckItem>& checks);
// The items "API 兼容" and "Key 验证" of a probe's answer.
[[nodiscard]] std::pair<CheckItem, CheckItem> classify_api_probe(std::uint16_t status, std::string_view body);

// ---- the checks ----

[[nodiscard]] CheckItem check_key_format(std::string_view credential);
// Reads ~/.claude.json for "hasCompletedOnboarding".
[[nodiscard]] CheckItem check_onboarding();
// A GET of the endpoint; any response passes.
[[nodiscard]] CheckItem check_network(std::string_view endpoint, std::chrono::milliseconds timeout);
// POSTs a one-token message without following redirects. A credential or model holding a line
// break or NUL is not sent at all (status 0).
[[nodiscard]] ProbeAnswer send_api_probe(const http::Client& client, std::string_view url, std::string_view credential,
                                         std::string_view model);
// The probe with the first model and, after a 400 about the model, the second one.
[[nodiscard]] std::pair<CheckItem, CheckItem> check_api(const Profile& profile, std::string_view endpoint,
                                                        std::chrono::milliseconds timeout);

// The network check beside the key-format check: ("网络连接", "Key 格式").
[[nodiscard]] std::pair<CheckItem, CheckItem> run_network_check_join(std::string_view endpoint,
                                                                     std::string_view credential,
                                                                     const DiagnosisTimeouts& timeouts);
struct ApiJoinItems {
  CheckItem api;
  CheckItem key;
  CheckItem onboarding;
};
// The API check beside the onboarding check.
[[nodiscard]] ApiJoinItems run_api_test_join(const Profile& profile, std::string_view endpoint,
                                             const DiagnosisTimeouts& timeouts);

// ---- the test ----

// Runs the whole test on the calling thread (the checks on the pool) and builds the report.
[[nodiscard]] DiagnosisReport run_diagnosis(const Profile& profile, const DiagnosisTimeouts& timeouts = {});
// The body of the test thread: runs the test and sends exactly one report; a receiver that is
// gone makes the send fail, which is ignored.
void run_diagnosis_job(Profile profile, OneshotSender<DiagnosisReport> sender, DiagnosisTimeouts timeouts = {});
// Starts the test on a detached thread of its own and returns at once. When no thread can start,
// the receiver already holds a failed report that names the reason.
// `on_finished`, when given, runs on the test's thread once the report has been sent (to wake a
// waiting event loop, say).
[[nodiscard]] OneshotReceiver<DiagnosisReport> spawn_profile_test(const Profile& profile,
                                                                  const DiagnosisTimeouts& timeouts = {},
                                                                  std::function<void()> on_finished = {});

}  // namespace vesk
