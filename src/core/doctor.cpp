/*
 * Diagnoses a profile's connection to its endpoint and builds a report. run_diagnosis joins two
 * parallel halves: a reachability check with the key-format check, and the API probe with the
 * onboarding check. assemble_report puts the five items in a fixed order, replaces the API items
 * when the network failed, and derives the overall status. spawn_profile_test runs all of this on
 * a detached thread and delivers the report through a oneshot channel. If the thread cannot start,
 * it sends a failed report from the caller's thread instead.
 */
#include "core/doctor.h"

#include <exception>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/claude.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/providers.h"
#include "core/text.h"
#include "core/thread.h"

namespace vesk {
namespace {

constexpr std::string_view ANTHROPIC_FIRST_MODEL = "claude-3-haiku-20240307";
constexpr std::string_view ANTHROPIC_SECOND_MODEL = "claude-sonnet-4-20250514";
constexpr std::string_view ANTHROPIC_VERSION = "2023-06-01";

// The initializer follows CheckItem's member order: detail, name, status.
CheckItem item(std::string_view name, CheckStatus status, std::string detail) {
  return CheckItem{std::move(detail), std::string(name), status};
}

// A present but empty field gives "", not the fallback.
std::string field_or(const std::optional<std::string>& field, std::string_view fallback) {
  return field ? *field : std::string(fallback);
}

// Exceptions not derived from std::exception get a generic text.
std::string describe_exception(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "未知错误";
  }
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

std::pair<CheckItem, CheckItem> skipped_api_items() {
  return {item(API_CHECK, CheckStatus::Skipped, "网络未连通"),
          item(KEY_AUTH_CHECK, CheckStatus::Skipped, "网络未连通")};
}

// Items always come in this order: network, key format, API, key authentication, onboarding. The
// overall status is computed after any replacement, so a failed network still makes the report
// Fail.
DiagnosisReport assemble_report(const Profile& profile, CheckItem network, CheckItem key_format,
                                std::pair<CheckItem, CheckItem> api, CheckItem onboarding) {
  // The API items of an unreachable endpoint say nothing; they are replaced.
  if (network.status == CheckStatus::Fail) api = skipped_api_items();
  DiagnosisReport report;
  report.profile_id = profile.id;
  report.profile_name = profile.name;
  report.checks = {std::move(network), std::move(key_format), std::move(api.first), std::move(api.second),
                   std::move(onboarding)};
  report.overall = overall_status(report.checks);
  report.config_hash = compute_config_hash(profile);
  return report;
}

// The report of a test that could not run its checks: the network item carries the reason,
// the local checks are still made.
DiagnosisReport failed_report(const Profile& profile, const std::string& reason) {
  // Still runs check_onboarding, which reads ~/.claude.json on the calling thread.
  return assemble_report(profile, item(NETWORK_CHECK, CheckStatus::Fail, reason), check_key_format(profile.credential),
                         skipped_api_items(), check_onboarding());
}

// Compact output. The strict error handler throws for a model name that is not valid UTF-8, and
// send_api_probe's catch turns that into an empty answer.
std::string probe_body(std::string_view model) {
  nlohmann::json body;
  body["max_tokens"] = 1;
  body["messages"] = nlohmann::json::array({{{"content", "1"}, {"role", "user"}}});
  body["model"] = model;
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

}  // namespace

// ---- choices and pure rules ----

std::string test_endpoint(const Profile& p) {
  // Custom without base_url is probed at the Anthropic endpoint, although effective_endpoint
  // writes no base for it. Glm ignores base_url here too.
  switch (p.auth_channel) {
    case AuthChannel::AnthropicKey:
    case AuthChannel::AnthropicSubscription:
    case AuthChannel::AnthropicManualOAuth: return std::string(ANTHROPIC_API_ENDPOINT);
    case AuthChannel::Minimax: return field_or(p.base_url, MINIMAX_CN_ENDPOINT);
    case AuthChannel::Glm: return std::string(GLM_ENDPOINT);
    case AuthChannel::Custom: return field_or(p.base_url, ANTHROPIC_API_ENDPOINT);
  }
  // Reached only for an out-of-range channel value.
  return std::string(ANTHROPIC_API_ENDPOINT);
}

// first is the model probed first and second is the fallback. The Anthropic channels ignore the
// profile's model fields.
ProbeModels probe_models(const Profile& p) {
  switch (p.auth_channel) {
    case AuthChannel::AnthropicKey:
    case AuthChannel::AnthropicSubscription:
    case AuthChannel::AnthropicManualOAuth:
      return {std::string(ANTHROPIC_FIRST_MODEL), std::string(ANTHROPIC_SECOND_MODEL)};
    case AuthChannel::Minimax:
      return {field_or(p.haiku_model, MINIMAX_DEFAULT_MODEL), field_or(p.sonnet_model, MINIMAX_DEFAULT_MODEL)};
    case AuthChannel::Glm:
      return {field_or(p.haiku_model, GLM_DEFAULT_HAIKU_MODEL), field_or(p.sonnet_model, GLM_DEFAULT_MODEL)};
    case AuthChannel::Custom:
      return {field_or(p.haiku_model, ANTHROPIC_FIRST_MODEL), field_or(p.sonnet_model, ANTHROPIC_SECOND_MODEL)};
  }
  return {std::string(ANTHROPIC_FIRST_MODEL), std::string(ANTHROPIC_SECOND_MODEL)};
}

std::string probe_url(std::string_view endpoint) {
  while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
  return std::string(endpoint) + "/v1/messages";
}

// Characters are counted with char_starts, so a multibyte character is never cut. A 12-character
// key "sk-abcdefghi" gives "sk-a****fghi"; fewer than MIN_SHOWN_CREDENTIAL_CHARS characters give
// just "****".
std::string mask_credential(std::string_view credential) {
  const auto starts = text::char_starts(credential);
  if (starts.size() < MIN_SHOWN_CREDENTIAL_CHARS) return "****";
  const std::string_view head = credential.substr(0, starts[4]);
  const std::string_view tail = credential.substr(starts[starts.size() - 4]);
  return fmt::format("{}****{}", head, tail);
}

// Fail outranks Warn, which outranks Pass. Skipped items do not count, so an empty or all-skipped
// list is Pass.
CheckStatus overall_status(const std::vector<CheckItem>& checks) {
  auto any = [&](CheckStatus s) {
    return std::ranges::any_of(checks, [s](const CheckItem& c) { return c.status == s; });
  };
  if (any(CheckStatus::Fail)) return CheckStatus::Fail;
  if (any(CheckStatus::Warn)) return CheckStatus::Warn;
  return CheckStatus::Pass;
}

// 404 fails both items whatever the body. A body with a "type" key and either "message" or "error"
// looks like the Messages API: a 401 with such a body gives API Pass and key Fail. 400 counts as
// authenticated, because the request got past authentication.
std::pair<CheckItem, CheckItem> classify_api_probe(std::uint16_t status, std::string_view body) {
  if (status == 404) {
    return {item(API_CHECK, CheckStatus::Fail, "/v1/messages 端点不存在"),
            item(KEY_AUTH_CHECK, CheckStatus::Fail, "端点不存在")};
  }
  CheckItem api;
  if (contains(body, "\"type\"") && (contains(body, "\"message\"") || contains(body, "\"error\""))) {
    api = item(API_CHECK, CheckStatus::Pass, "支持 Messages API");
  } else if (status == 0) {
    return {item(API_CHECK, CheckStatus::Warn, "无法确认兼容性"), item(KEY_AUTH_CHECK, CheckStatus::Warn, "请求失败")};
  } else {
    api = item(API_CHECK, CheckStatus::Warn, "端点存在，响应格式未知");
  }

  CheckItem key;
  switch (status) {
    case 200: key = item(KEY_AUTH_CHECK, CheckStatus::Pass, "调用成功"); break;
    case 400: key = item(KEY_AUTH_CHECK, CheckStatus::Pass, "认证通过"); break;
    case 401: key = item(KEY_AUTH_CHECK, CheckStatus::Fail, "Key 无效或已过期"); break;
    case 403: key = item(KEY_AUTH_CHECK, CheckStatus::Fail, "权限不足"); break;
    case 429: key = item(KEY_AUTH_CHECK, CheckStatus::Warn, "触发限流"); break;
    case 500:
    case 502:
    case 503: key = item(KEY_AUTH_CHECK, CheckStatus::Warn, "服务端错误"); break;
    // Any other status only warns, for example 418 gives "HTTP 418".
    default: key = item(KEY_AUTH_CHECK, CheckStatus::Warn, fmt::format("HTTP {}", status)); break;
  }
  return {std::move(api), std::move(key)};
}

// ---- the checks ----

CheckItem check_key_format(std::string_view credential) {
  // Only the Anthropic prefix passes; every other key format only warns, so format alone never
  // fails a report.
  if (credential.starts_with(ANTHROPIC_KEY_PREFIX))
    return item(KEY_FORMAT_CHECK, CheckStatus::Pass, "Anthropic 官方格式");
  if (credential.starts_with(SECRET_KEY_PREFIX)) return item(KEY_FORMAT_CHECK, CheckStatus::Warn, "第三方格式");
  return item(KEY_FORMAT_CHECK, CheckStatus::Warn, "非标准格式");
}

// Read and path errors, and any exception, give Warn; a missing file or a flag that is not boolean
// true gives Fail. The flag test matches flag_is_set in the onboarding writer.
CheckItem check_onboarding() {
  try {
    auto path = claude_json_path();
    if (!path) return item(ONBOARDING_CHECK, CheckStatus::Warn, fmt::format("检测失败: {}", path.error().message()));
    auto document = read_json_document(*path, CLAUDE_JSON_READ_ERROR, CLAUDE_JSON_PARSE_ERROR);
    if (!document) {
      return item(ONBOARDING_CHECK, CheckStatus::Warn, fmt::format("检测失败: {}", document.error().message()));
    }
    if (!document->has_value()) return item(ONBOARDING_CHECK, CheckStatus::Fail, "配置文件不存在");
    const nlohmann::json& doc = **document;
    if (doc.is_object()) {
      const auto flag = doc.find("hasCompletedOnboarding");
      if (flag != doc.end() && flag->is_boolean() && flag->get<bool>()) {
        return item(ONBOARDING_CHECK, CheckStatus::Pass, "已完成");
      }
    }
    return item(ONBOARDING_CHECK, CheckStatus::Fail, "未完成");
  } catch (...) {
    return item(ONBOARDING_CHECK, CheckStatus::Warn,
                fmt::format("检测失败: {}", describe_exception(std::current_exception())));
  }
}

CheckItem check_network(std::string_view endpoint, std::chrono::milliseconds timeout) {
  try {
    http::ClientOptions options;
    options.timeout = timeout;
    options.redirects = http::Redirects::Follow;
    const http::Client client(options);
    // Redirects are followed and the body is skipped, because only reachability is being tested.
    auto out = client.get(endpoint, http::BodyMode::Skip);
    // A response whose body then fails is still an answer.
    if (out || out.error().phase == http::Phase::ReadingBody) return item(NETWORK_CHECK, CheckStatus::Pass, "已连通");
    return item(NETWORK_CHECK, CheckStatus::Fail, fmt::format("无法连接: {}", out.error().message));
  } catch (...) {
    return item(NETWORK_CHECK, CheckStatus::Fail,
                fmt::format("无法连接: {}", describe_exception(std::current_exception())));
  }
}

// Every failure returns an empty answer. A failed body read keeps its status with an empty body,
// and a body that is not valid UTF-8 is dropped but keeps its status, so the later text searches
// see only valid text.
ProbeAnswer send_api_probe(const http::Client& client, std::string_view url, std::string_view credential,
                           std::string_view model) {
  try {
    // Checked here as well as in the client: the model goes into the body, where it would be
    // escaped, but such a profile is refused the same way.
    if (http::has_line_break_or_nul(credential) || http::has_line_break_or_nul(model)) return {};
    std::vector<http::Header> headers = {
        {"content-type", "application/json"},
        {"x-api-key", std::string(credential)},
        {"anthropic-version", std::string(ANTHROPIC_VERSION)},
    };
    auto out = client.post(url, std::move(headers), probe_body(model));
    if (!out) {
      if (out.error().phase == http::Phase::ReadingBody) return {out.error().status, ""};
      return {};
    }
    if (!text::is_valid_utf8(out->body)) return {out->status, ""};
    return {out->status, std::move(out->body)};
  } catch (...) {
    return {};
  }
}

std::pair<CheckItem, CheckItem> check_api(const Profile& profile, std::string_view endpoint,
                                          std::chrono::milliseconds timeout) {
  try {
    http::ClientOptions options;
    options.timeout = timeout;
    options.redirects = http::Redirects::None;  // a redirect must not carry the key elsewhere
    const http::Client client(options);
    const std::string url = probe_url(endpoint);
    const ProbeModels models = probe_models(profile);

    ProbeAnswer answer = send_api_probe(client, url, profile.credential, models.first);
    // Retries once, with the second model, only when the first probe gets a 400 whose body
    // mentions "model" in any case and the two models differ. An example is an endpoint that
    // rejects the default haiku model for a Custom profile.
    if (answer.status == 400 && contains(text::to_lower(answer.body), "model") && models.second != models.first) {
      log::info(log::target::doctor, "haiku 模型不可用，回退到默认模型: {}", models.second);
      answer = send_api_probe(client, url, profile.credential, models.second);
    }
    return classify_api_probe(answer.status, answer.body);
  } catch (...) {
    // Any exception gives two Warn items, as for a request that got no answer.
    return classify_api_probe(0, "");
  }
}

std::pair<CheckItem, CheckItem> run_network_check_join(std::string_view endpoint, std::string_view credential,
                                                       const DiagnosisTimeouts& timeouts) {
  // Both checks run in parallel; the pair comes back in argument order.
  return pool::join([&] { return check_network(endpoint, timeouts.network); },
                    [&] { return check_key_format(credential); });
}

ApiJoinItems run_api_test_join(const Profile& profile, std::string_view endpoint, const DiagnosisTimeouts& timeouts) {
  // check_api and check_onboarding run in parallel; the onboarding file read does not wait for the
  // network.
  auto [api, onboarding] =
      pool::join([&] { return check_api(profile, endpoint, timeouts.api); }, [] { return check_onboarding(); });
  return {std::move(api.first), std::move(api.second), std::move(onboarding)};
}

// ---- the test ----

DiagnosisReport run_diagnosis(const Profile& profile, const DiagnosisTimeouts& timeouts) {
  // The endpoint is computed once and shared by both halves, so the network and API checks hit the
  // same host.
  const std::string endpoint = test_endpoint(profile);
  // Only the masked credential reaches the log.
  log::info(log::target::doctor, "开始诊断配置（并行）: {} ({})", profile.name, mask_credential(profile.credential));

  auto [network_half, api_half] =
      pool::join([&] { return run_network_check_join(endpoint, profile.credential, timeouts); },
                 [&] { return run_api_test_join(profile, endpoint, timeouts); });
  return assemble_report(profile, std::move(network_half.first), std::move(network_half.second),
                         {std::move(api_half.api), std::move(api_half.key)}, std::move(api_half.onboarding));
}

// The inner catch turns a failure into a failed report, so the receiver gets a report whenever
// send works. The outer catch also swallows a failure inside failed_report or send.
void run_diagnosis_job(Profile profile, OneshotSender<DiagnosisReport> sender, DiagnosisTimeouts timeouts) {
  try {
    DiagnosisReport report;
    try {
      report = run_diagnosis(profile, timeouts);
    } catch (...) {
      report = failed_report(profile, fmt::format("诊断失败: {}", describe_exception(std::current_exception())));
    }
    (void)sender.send(std::move(report));  // false: the receiver is gone, nobody waits
  } catch (...) {
    // Nothing left to report with; the dropped sender tells the receiver the test is over.
  }
}

OneshotReceiver<DiagnosisReport> spawn_profile_test(const Profile& profile, const DiagnosisTimeouts& timeouts,
                                                    std::function<void()> on_finished) {
  auto [tx, rx] = oneshot<DiagnosisReport>();
  // Shared with the thread, so that the sender is still here when the thread cannot start.
  auto sender = std::make_shared<OneshotSender<DiagnosisReport>>(std::move(tx));
  // The profile is copied into the thread, so the caller's profile may change or go away
  // meanwhile.
  auto started = spawn_detached([profile, sender, timeouts, on_finished = std::move(on_finished)]() mutable {
    run_diagnosis_job(std::move(profile), std::move(*sender), timeouts);
    // Called after the report has been sent, so whatever on_finished wakes can already receive it.
    if (on_finished) on_finished();
  });
  // When spawning fails the lambda never ran, so the shared sender is still unsent, and the failed
  // report goes out from the caller's thread.
  if (!started) {
    const std::string reason = fmt::format("无法启动诊断线程: {}", started.error().message());
    log::error(log::target::doctor, "{}", reason);
    (void)sender->send(failed_report(profile, reason));
  }
  return std::move(rx);
}

}  // namespace vesk
