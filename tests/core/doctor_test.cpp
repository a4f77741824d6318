#include <httplib.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/doctor.h"
#include "core/pool.h"
#include "core/providers.h"
#include "support/fresh_process.h"
#include "support/loopback.h"
#include "support/temp_home.h"
#include "support/threads.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::Connection;
using testing::RawServer;

constexpr auto P = CheckStatus::Pass;
constexpr auto W = CheckStatus::Warn;
constexpr auto F = CheckStatus::Fail;
constexpr auto S = CheckStatus::Skipped;

}  // namespace

void PrintTo(const CheckItem& c, std::ostream* os) {
  *os << "{\"" << c.detail << "\", \"" << c.name << "\", " << static_cast<int>(c.status) << "}";
}

namespace {

Profile profile_for(AuthChannel channel, std::string credential = "sk-ant-api03-abcdef") {
  return testing::make_profile("p1", "测试配置", channel, std::move(credential));
}

// ---------------- pure tables ----------------

TEST(DoctorChoice, EndpointByChannel) {
  struct Case {
    AuthChannel channel;
    std::optional<std::string> base_url;
    std::string expected;
  };
  const std::string own = "https://relay.example.com/api";
  const Case cases[] = {
      {AuthChannel::AnthropicKey, std::nullopt, std::string(ANTHROPIC_API_ENDPOINT)},
      {AuthChannel::AnthropicKey, own, std::string(ANTHROPIC_API_ENDPOINT)},
      {AuthChannel::AnthropicSubscription, own, std::string(ANTHROPIC_API_ENDPOINT)},
      {AuthChannel::AnthropicManualOAuth, std::nullopt, std::string(ANTHROPIC_API_ENDPOINT)},
      {AuthChannel::Minimax, std::nullopt, std::string(MINIMAX_CN_ENDPOINT)},
      {AuthChannel::Minimax, std::string(MINIMAX_INTL_ENDPOINT), std::string(MINIMAX_INTL_ENDPOINT)},
      {AuthChannel::Minimax, std::string(""), ""},
      {AuthChannel::Glm, std::nullopt, std::string(GLM_ENDPOINT)},
      {AuthChannel::Glm, own, std::string(GLM_ENDPOINT)},
      {AuthChannel::Custom, std::nullopt, std::string(ANTHROPIC_API_ENDPOINT)},
      {AuthChannel::Custom, own, own},
      {AuthChannel::Custom, std::string(""), ""},
  };
  for (const auto& c : cases) {
    Profile p = profile_for(c.channel);
    p.base_url = c.base_url;
    EXPECT_EQ(test_endpoint(p), c.expected) << auth_channel_name(c.channel) << " " << c.base_url.value_or("(none)");
  }
}

TEST(DoctorChoice, ModelsByChannel) {
  struct Case {
    AuthChannel channel;
    std::optional<std::string> haiku, sonnet;
    std::string first, second;
  };
  const Case cases[] = {
      {AuthChannel::AnthropicKey, std::nullopt, std::nullopt, "claude-3-haiku-20240307", "claude-sonnet-4-20250514"},
      {AuthChannel::AnthropicSubscription, "h", "s", "claude-3-haiku-20240307", "claude-sonnet-4-20250514"},
      {AuthChannel::AnthropicManualOAuth, std::nullopt, std::nullopt, "claude-3-haiku-20240307",
       "claude-sonnet-4-20250514"},
      {AuthChannel::Minimax, std::nullopt, std::nullopt, "MiniMax-M2.1", "MiniMax-M2.1"},
      {AuthChannel::Minimax, "mh", "ms", "mh", "ms"},
      {AuthChannel::Glm, std::nullopt, std::nullopt, "glm-4.5-air", "glm-4.7"},
      {AuthChannel::Glm, "", std::nullopt, "", "glm-4.7"},
      {AuthChannel::Custom, std::nullopt, std::nullopt, "claude-3-haiku-20240307", "claude-sonnet-4-20250514"},
      {AuthChannel::Custom, "ch", "", "ch", ""},
  };
  for (const auto& c : cases) {
    Profile p = profile_for(c.channel);
    p.haiku_model = c.haiku;
    p.sonnet_model = c.sonnet;
    p.opus_model = "never-used";
    p.default_model = "never-used-either";
    const auto m = probe_models(p);
    EXPECT_EQ(m.first, c.first) << auth_channel_name(c.channel);
    EXPECT_EQ(m.second, c.second) << auth_channel_name(c.channel);
  }
}

TEST(DoctorChoice, ProbeUrlHasOneSlashBeforeTheApiPath) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://api.example.com", "https://api.example.com/v1/messages"},
      {"https://api.example.com/", "https://api.example.com/v1/messages"},
      {"https://api.example.com//", "https://api.example.com/v1/messages"},
      {"https://x.example.com/anthropic///", "https://x.example.com/anthropic/v1/messages"},
      {"", "/v1/messages"},
  };
  for (const auto& [endpoint, url] : cases) EXPECT_EQ(probe_url(endpoint), url) << endpoint;
}

TEST(DoctorChoice, CredentialIsMaskedByCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "****"},
      {"123456789", "****"},
      {"1234567890123456789", "****"},  // nineteen characters
      {"12345678901234567890", "1234****7890"},
      {"sk-ant-api03-secret-tail", "sk-a****tail"},
      {"密钥一二三四五六七八九十甲乙丙丁戊己庚辛", "密钥一二****戊己庚辛"},  // twenty characters
      {"密钥一二三四五六七八九十甲乙丙丁戊己庚", "****"},                    // nineteen characters, 57 bytes
  };
  for (const auto& [credential, masked] : cases) EXPECT_EQ(mask_credential(credential), masked) << credential;
}

TEST(DoctorChoice, KeyFormat) {
  const std::pair<std::string, CheckItem> cases[] = {
      {"sk-ant-api03-x", {"Anthropic 官方格式", "Key 格式", P}},
      {"sk-ant-", {"Anthropic 官方格式", "Key 格式", P}},
      {"sk-an", {"第三方格式", "Key 格式", W}},
      {"sk-1234", {"第三方格式", "Key 格式", W}},
      {"cr_1234", {"非标准格式", "Key 格式", W}},
      {"SK-ANT-x", {"非标准格式", "Key 格式", W}},
      {"", {"非标准格式", "Key 格式", W}},
  };
  for (const auto& [credential, expected] : cases) EXPECT_EQ(check_key_format(credential), expected) << credential;
}

TEST(DoctorChoice, ClassificationOfStatusAndBody) {
  const std::string typed_error = R"({"type":"error","error":{"type":"authentication_error"}})";
  const std::string typed_message = R"({"type":"message","content":[]})";
  struct Case {
    std::uint16_t status;
    std::string body;
    CheckItem api, key;
  };
  const Case cases[] = {
      {404, typed_error, {"/v1/messages 端点不存在", "API 兼容", F}, {"端点不存在", "Key 验证", F}},
      {404, "", {"/v1/messages 端点不存在", "API 兼容", F}, {"端点不存在", "Key 验证", F}},
      {401, typed_error, {"支持 Messages API", "API 兼容", P}, {"Key 无效或已过期", "Key 验证", F}},
      {200, "{}", {"端点存在，响应格式未知", "API 兼容", W}, {"调用成功", "Key 验证", P}},
      {200, typed_message, {"支持 Messages API", "API 兼容", P}, {"调用成功", "Key 验证", P}},
      {200, R"({"type":"x"})", {"端点存在，响应格式未知", "API 兼容", W}, {"调用成功", "Key 验证", P}},
      {400, typed_error, {"支持 Messages API", "API 兼容", P}, {"认证通过", "Key 验证", P}},
      {403, "", {"端点存在，响应格式未知", "API 兼容", W}, {"权限不足", "Key 验证", F}},
      {429, "", {"端点存在，响应格式未知", "API 兼容", W}, {"触发限流", "Key 验证", W}},
      {500, "", {"端点存在，响应格式未知", "API 兼容", W}, {"服务端错误", "Key 验证", W}},
      {502, "", {"端点存在，响应格式未知", "API 兼容", W}, {"服务端错误", "Key 验证", W}},
      {503, "", {"端点存在，响应格式未知", "API 兼容", W}, {"服务端错误", "Key 验证", W}},
      {501, "", {"端点存在，响应格式未知", "API 兼容", W}, {"HTTP 501", "Key 验证", W}},
      {504, "", {"端点存在，响应格式未知", "API 兼容", W}, {"HTTP 504", "Key 验证", W}},
      {302, "", {"端点存在，响应格式未知", "API 兼容", W}, {"HTTP 302", "Key 验证", W}},
      {0, "", {"无法确认兼容性", "API 兼容", W}, {"请求失败", "Key 验证", W}},
      // The body test comes before the no-response test.
      {0, typed_error, {"支持 Messages API", "API 兼容", P}, {"HTTP 0", "Key 验证", W}},
  };
  for (const auto& c : cases) {
    const auto [api, key] = classify_api_probe(c.status, c.body);
    EXPECT_EQ(api, c.api) << c.status << " " << c.body;
    EXPECT_EQ(key, c.key) << c.status << " " << c.body;
  }
}

TEST(DoctorChoice, OverallStatus) {
  auto items = [](std::initializer_list<CheckStatus> s) {
    std::vector<CheckItem> out;
    for (auto x : s) out.push_back({"", "", x});
    return out;
  };
  EXPECT_EQ(overall_status(items({P, P, P, P, P})), P);
  EXPECT_EQ(overall_status(items({P, S, S, P, P})), P);
  EXPECT_EQ(overall_status(items({P, W, P, P, P})), W);
  EXPECT_EQ(overall_status(items({W, F, W, S, P})), F);
  EXPECT_EQ(overall_status(items({F, P, S, S, P})), F);
}

TEST(DoctorOnboarding, FileStates) {
  testing::TempHome home;
  const auto path = home / ".claude.json";
  const std::pair<std::optional<std::string>, CheckItem> cases[] = {
      {std::nullopt, {"配置文件不存在", "初次引导", F}},
      {R"({"hasCompletedOnboarding": true})", {"已完成", "初次引导", P}},
      {R"({"hasCompletedOnboarding": false})", {"未完成", "初次引导", F}},
      {R"({"hasCompletedOnboarding": "true"})", {"未完成", "初次引导", F}},
      {R"({"hasCompletedOnboarding": 1})", {"未完成", "初次引导", F}},
      {R"({"other": {"hasCompletedOnboarding": true}})", {"未完成", "初次引导", F}},
      {R"([{"hasCompletedOnboarding": true}])", {"未完成", "初次引导", F}},
      {"null", {"未完成", "初次引导", F}},
      {"", {"检测失败: 解析 ~/.claude.json 失败", "初次引导", W}},
      {"{not json", {"检测失败: 解析 ~/.claude.json 失败", "初次引导", W}},
      {"{\"a\": \"\xff\"}",
       {"检测失败: 读取 ~/.claude.json 失败: " + path.string() + " 的内容不是有效的 UTF-8 文本", "初次引导", W}},
  };
  for (const auto& [content, expected] : cases) {
    std::filesystem::remove_all(path);
    if (content) testing::write_file(path, *content);
    EXPECT_EQ(check_onboarding(), expected) << content.value_or("(no file)");
  }
  // A directory where the file should be cannot be read.
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  EXPECT_EQ(
      check_onboarding(),
      (CheckItem{"检测失败: 读取 ~/.claude.json 失败: " + path.string() + " 不是普通文件（是目录）", "初次引导", W}));
}

// ---------------- against loopback servers ----------------

struct SeenRequest {
  std::string method, path, body, api_key, content_type, version;
};

// A provider on 127.0.0.1: fixed answers for GET and POST, every request recorded.
class FakeProvider {
 public:
  struct Answer {
    int status = 200;
    std::string body;
  };
  using PostAnswer = std::function<Answer(const std::string& model)>;

  explicit FakeProvider(Answer get_answer, PostAnswer post_answer) {
    server_->Get(".*", [this, get_answer](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = get_answer.status;
      res.set_content(get_answer.body, "application/json");
    });
    server_->Post(".*", [this, post_answer](const httplib::Request& req, httplib::Response& res) {
      record(req);
      std::string model;
      try {
        model = nlohmann::json::parse(req.body).at("model").get<std::string>();
      } catch (...) {
      }
      const Answer a = post_answer(model);
      res.status = a.status;
      res.set_content(a.body, "application/json");
    });
    server_.start();
  }
  [[nodiscard]] std::string url(const std::string& path = "") const { return server_.url(path); }
  [[nodiscard]] std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  [[nodiscard]] std::vector<SeenRequest> posts() const {
    std::vector<SeenRequest> out;
    for (auto& r : seen())
      if (r.method == "POST") out.push_back(r);
    return out;
  }

 private:
  void record(const httplib::Request& req) {
    std::lock_guard lock(mu_);
    seen_.push_back({req.method, req.path, req.body, req.get_header_value("x-api-key"),
                     req.get_header_value("content-type"), req.get_header_value("anthropic-version")});
  }
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
  // Last: it stops serving before the record goes.
  testing::HttpServer server_;
};

FakeProvider::PostAnswer always(int status, std::string body) {
  return [status, body](const std::string&) { return FakeProvider::Answer{status, body}; };
}

const std::string TYPED_ERROR = R"({"type":"error","error":{"type":"invalid_request_error","message":"x"}})";
const std::string MODEL_ERROR = R"({"type":"error","error":{"message":"Unknown MODEL name"}})";

class DoctorLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::clear_proxy_env();
    testing::write_file(home_ / ".claude.json", R"({"hasCompletedOnboarding": true})");
  }
  testing::TempHome home_;
  DiagnosisTimeouts timeouts_{5s, 5s};

  [[nodiscard]] static Profile custom_at(const std::string& base_url, std::string credential = "sk-ant-api03-key") {
    Profile p = profile_for(AuthChannel::Custom, std::move(credential));
    p.base_url = base_url;
    return p;
  }
  // Runs the test through its thread and takes the one report.
  [[nodiscard]] DiagnosisReport test(const Profile& p) const {
    auto rx = spawn_profile_test(p, timeouts_);
    auto report = rx.recv_timeout(60s);
    EXPECT_TRUE(report.has_value());
    EXPECT_TRUE(rx.try_recv().disconnected());  // nothing more comes
    return report ? std::move(*report) : DiagnosisReport{};
  }
};

std::vector<CheckItem> items(std::initializer_list<CheckItem> list) { return list; }

TEST_F(DoctorLoopback, RefusedConnectionSkipsTheApiCheck) {
  const auto p = custom_at("http://127.0.0.1:" + std::to_string(testing::unused_port()));
  const auto r = test(p);
  ASSERT_EQ(r.checks.size(), 5u);
  EXPECT_EQ(r.checks[0].name, "网络连接");
  EXPECT_EQ(r.checks[0].status, F);
  EXPECT_TRUE(r.checks[0].detail.starts_with("无法连接: ")) << r.checks[0].detail;
  EXPECT_GT(r.checks[0].detail.size(), std::string("无法连接: ").size());
  EXPECT_EQ(r.checks[1], (CheckItem{"Anthropic 官方格式", "Key 格式", P}));
  EXPECT_EQ(r.checks[2], (CheckItem{"网络未连通", "API 兼容", S}));
  EXPECT_EQ(r.checks[3], (CheckItem{"网络未连通", "Key 验证", S}));
  EXPECT_EQ(r.checks[4], (CheckItem{"已完成", "初次引导", P}));
  EXPECT_EQ(r.overall, F);
  EXPECT_EQ(r.profile_id, "p1");
  EXPECT_EQ(r.profile_name, "测试配置");
}

TEST_F(DoctorLoopback, UnresolvableHostFailsTheNetworkCheck) {
  timeouts_ = {2s, 2s};
  const auto r = test(custom_at("http://vesk-no-such-host.invalid"));
  ASSERT_EQ(r.checks.size(), 5u);
  EXPECT_EQ(r.checks[0].status, F);
  EXPECT_TRUE(r.checks[0].detail.starts_with("无法连接: "));
  EXPECT_EQ(r.checks[2].status, S);
  EXPECT_EQ(r.overall, F);
}

TEST_F(DoctorLoopback, NotFoundOnBoth) {
  FakeProvider server({404, "not here"}, always(404, TYPED_ERROR));
  const auto r = test(custom_at(server.url()));
  EXPECT_EQ(r.checks, items({{"已连通", "网络连接", P},
                             {"Anthropic 官方格式", "Key 格式", P},
                             {"/v1/messages 端点不存在", "API 兼容", F},
                             {"端点不存在", "Key 验证", F},
                             {"已完成", "初次引导", P}}));
  EXPECT_EQ(r.overall, F);
}

TEST_F(DoctorLoopback, ProbeSendsTheMessagesRequest) {
  FakeProvider server({200, ""}, always(401, TYPED_ERROR));
  testing::LogCapture logs("info");
  Profile p = custom_at(server.url("/anthropic"), "sk-ant-api03-secretvalue");
  p.name = "我的中转";
  const auto r = test(p);
  EXPECT_EQ(r.checks[2], (CheckItem{"支持 Messages API", "API 兼容", P}));
  EXPECT_EQ(r.checks[3], (CheckItem{"Key 无效或已过期", "Key 验证", F}));

  const auto posts = server.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].path, "/anthropic/v1/messages");
  EXPECT_EQ(posts[0].api_key, "sk-ant-api03-secretvalue");
  EXPECT_EQ(posts[0].content_type, "application/json");
  EXPECT_EQ(posts[0].version, "2023-06-01");
  EXPECT_EQ(posts[0].body,
            R"({"max_tokens":1,"messages":[{"content":"1","role":"user"}],"model":"claude-3-haiku-20240307"})");
  EXPECT_EQ(logs.messages(),
            (std::vector<std::string>{"tarn::core::doctor: 开始诊断配置（并行）: 我的中转 (sk-a****alue)"}));
}

TEST_F(DoctorLoopback, BaseUrlWithTwoTrailingSlashes) {
  FakeProvider server({200, ""}, always(200, R"({"type":"message"})"));
  const auto r = test(custom_at(server.url("/anthropic//")));
  EXPECT_EQ(r.overall, P);
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& s : seen) {
    if (s.method == "GET") EXPECT_EQ(s.path, "/anthropic//");  // the endpoint exactly as chosen
    else EXPECT_EQ(s.path, "/anthropic/v1/messages");
  }
}

TEST_F(DoctorLoopback, ModelFallbackSendsTheSecondModelOnce) {
  FakeProvider server({200, ""}, [](const std::string& model) {
    if (model == "glm-4.5-air") return FakeProvider::Answer{400, MODEL_ERROR};
    return FakeProvider::Answer{200, R"({"type":"message","id":"m"})"};
  });
  testing::LogCapture logs("info");
  Profile p = custom_at(server.url(), "cr_glmkey");
  p.haiku_model = "glm-4.5-air";
  p.sonnet_model = "glm-4.7";
  const auto r = test(p);
  const auto posts = server.posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_NE(posts[0].body.find(R"("model":"glm-4.5-air")"), std::string::npos);
  EXPECT_NE(posts[1].body.find(R"("model":"glm-4.7")"), std::string::npos);
  // The second answer decides.
  EXPECT_EQ(r.checks[2], (CheckItem{"支持 Messages API", "API 兼容", P}));
  EXPECT_EQ(r.checks[3], (CheckItem{"调用成功", "Key 验证", P}));
  EXPECT_EQ(r.checks[1], (CheckItem{"非标准格式", "Key 格式", W}));
  EXPECT_EQ(r.overall, W);
  EXPECT_EQ(logs.count("haiku 模型不可用，回退到默认模型: glm-4.7"), 1u);
}

TEST_F(DoctorLoopback, SameSecondModelSendsNoSecondRequest) {
  FakeProvider server({200, ""}, always(400, MODEL_ERROR));
  testing::LogCapture logs("info");
  Profile p = profile_for(AuthChannel::Minimax, "sk-minimax");
  p.base_url = server.url("/anthropic");
  const auto r = test(p);
  EXPECT_EQ(server.posts().size(), 1u);
  EXPECT_NE(server.posts()[0].body.find(R"("model":"MiniMax-M2.1")"), std::string::npos);
  EXPECT_EQ(r.checks[3], (CheckItem{"认证通过", "Key 验证", P}));
  EXPECT_EQ(logs.count("回退"), 0u);
}

TEST_F(DoctorLoopback, BadRequestWithoutModelMentionHasNoFallback) {
  FakeProvider server({200, ""}, always(400, TYPED_ERROR));
  const auto r = test(custom_at(server.url()));
  EXPECT_EQ(server.posts().size(), 1u);
  EXPECT_EQ(r.checks[3], (CheckItem{"认证通过", "Key 验证", P}));
}

TEST_F(DoctorLoopback, BodyOverTheLimitOrNotUtf8CountsAsEmpty) {
  const std::string huge = TYPED_ERROR + std::string(http::BODY_LIMIT + 1 - TYPED_ERROR.size(), ' ');
  const std::string not_utf8 = "{\"type\":\"error\",\"error\":\"\xff\"}";
  for (const std::string& body : {huge, not_utf8}) {
    FakeProvider server({200, ""}, always(401, body));
    const auto r = test(custom_at(server.url()));
    EXPECT_EQ(r.checks[2], (CheckItem{"端点存在，响应格式未知", "API 兼容", W})) << body.size();
    EXPECT_EQ(r.checks[3], (CheckItem{"Key 无效或已过期", "Key 验证", F}));
  }
}

TEST_F(DoctorLoopback, ProbeDoesNotFollowRedirects) {
  FakeProvider elsewhere({200, ""}, always(200, R"({"type":"message"})"));
  const std::string target = elsewhere.url("/v1/messages");
  testing::HttpServer server;
  server->Get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  server->Post(".*", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(target, 307); });
  server.start();

  const auto r = test(custom_at(server.url()));
  EXPECT_TRUE(elsewhere.seen().empty());  // the key never went there
  EXPECT_EQ(r.checks[2], (CheckItem{"端点存在，响应格式未知", "API 兼容", W}));
  EXPECT_EQ(r.checks[3], (CheckItem{"HTTP 307", "Key 验证", W}));
}

TEST_F(DoctorLoopback, RedirectLoopOfTheEndpointFailsTheNetworkCheck) {
  testing::HttpServer server;
  server->Get(".*", [](const httplib::Request& req, httplib::Response& res) { res.set_redirect(req.path, 302); });
  server->Post(".*", [](const httplib::Request& req, httplib::Response& res) { res.set_redirect(req.path, 302); });
  server.start();
  const auto r = test(custom_at(server.url("/loop")));
  EXPECT_EQ(r.checks[0].status, F);
  EXPECT_TRUE(r.checks[0].detail.starts_with("无法连接: ")) << r.checks[0].detail;
  EXPECT_EQ(r.checks[2].status, S);
}

TEST_F(DoctorLoopback, LineBreakOrNulInCredentialOrModelSendsNoProbe) {
  FakeProvider server({200, ""}, always(200, R"({"type":"message"})"));
  const std::string nul("sk-ant-a\0b", 10);
  for (const std::string& bad : {std::string("sk-ant-x\r\nx-evil: 1"), std::string("sk-ant-\n"), nul}) {
    const auto by_key = test(custom_at(server.url(), bad));
    EXPECT_EQ(by_key.checks[2], (CheckItem{"无法确认兼容性", "API 兼容", W}));
    EXPECT_EQ(by_key.checks[3], (CheckItem{"请求失败", "Key 验证", W}));

    Profile by_model_profile = custom_at(server.url());
    by_model_profile.haiku_model = "claude\r\n" + bad;
    const auto by_model = test(by_model_profile);
    EXPECT_EQ(by_model.checks[3], (CheckItem{"请求失败", "Key 验证", W}));
  }
  EXPECT_TRUE(server.posts().empty());
  EXPECT_EQ(server.seen().size(), 6u);  // the network checks only
}

TEST_F(DoctorLoopback, CloseWithoutReplyIsNoResponse) {
  RawServer server([](Connection& c) {
    const std::string head = c.read_head();
    if (!head.starts_with("POST")) c.write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  });
  const auto r = test(custom_at(server.url()));
  EXPECT_EQ(r.checks[0], (CheckItem{"已连通", "网络连接", P}));
  EXPECT_EQ(r.checks[2], (CheckItem{"无法确认兼容性", "API 兼容", W}));
  EXPECT_EQ(r.checks[3], (CheckItem{"请求失败", "Key 验证", W}));
  EXPECT_EQ(r.overall, W);
}

TEST_F(DoctorLoopback, HangingProbeEndsAtItsTimeOut) {
  timeouts_ = {5s, 200ms};
  RawServer server([](Connection& c) {
    const std::string head = c.read_head();
    if (!head.starts_with("POST")) return c.write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    c.wait_for_close();
  });
  const auto r = test(custom_at(server.url()));
  EXPECT_EQ(r.checks[0].status, P);
  EXPECT_EQ(r.checks[3], (CheckItem{"请求失败", "Key 验证", W}));
}

TEST_F(DoctorLoopback, HangingEndpointFailsTheNetworkCheckAtItsTimeOut) {
  timeouts_ = {200ms, 200ms};
  RawServer server([](Connection& c) {
    c.read_head();
    c.wait_for_close();
  });
  const auto r = test(custom_at(server.url()));
  EXPECT_EQ(r.checks[0].status, F);
  EXPECT_TRUE(r.checks[0].detail.starts_with("无法连接: "));
  EXPECT_EQ(r.checks[2].status, S);
  EXPECT_EQ(r.checks[3].status, S);
  EXPECT_EQ(r.overall, F);
}

TEST_F(DoctorLoopback, NetworkCheckDoesNotWaitForTheBody) {
  timeouts_ = {5s, 5s};
  RawServer server([](Connection& c) {
    const std::string head = c.read_head();
    if (head.starts_with("POST")) return c.write("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nbegin");
    c.wait_for_close();
  });
  const auto r = test(custom_at(server.url()));
  EXPECT_EQ(r.checks[0], (CheckItem{"已连通", "网络连接", P}));
}

TEST_F(DoctorLoopback, ReportCarriesTheFingerprintOfTheTestedProfile) {
  FakeProvider server({200, ""}, always(200, R"({"type":"message"})"));
  Profile p = custom_at(server.url());
  const std::string tested_hash = compute_config_hash(p);
  auto rx = spawn_profile_test(p, timeouts_);
  p.credential = "sk-ant-edited-after-the-start";  // the running test owns its own copy
  auto r = rx.recv_timeout(60s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->config_hash, tested_hash);
  EXPECT_NE(r->config_hash, compute_config_hash(p));
  EXPECT_EQ(server.posts().at(0).api_key, "sk-ant-api03-key");
}

TEST_F(DoctorLoopback, MissingOnboardingFlagFailsTheReport) {
  std::filesystem::remove(home_ / ".claude.json");
  FakeProvider server({200, ""}, always(200, R"({"type":"message"})"));
  const auto r = test(custom_at(server.url()));
  EXPECT_EQ(r.checks, items({{"已连通", "网络连接", P},
                             {"Anthropic 官方格式", "Key 格式", P},
                             {"支持 Messages API", "API 兼容", P},
                             {"调用成功", "Key 验证", P},
                             {"配置文件不存在", "初次引导", F}}));
  EXPECT_EQ(r.overall, F);
}

// The pool is sized at its first use in a process: this runs in a fresh one.
TEST_F(DoctorLoopback, PoolOfOneThreadStillRunsEveryCheck) {
  testing::in_fresh_process([&] {
    ::setenv(pool::THREADS_ENV, "1", 1);
    ASSERT_EQ(pool::thread_count(), 1u);
    FakeProvider server({200, ""}, always(429, TYPED_ERROR));
    const auto r = test(custom_at(server.url()));
    EXPECT_EQ(r.checks, items({{"已连通", "网络连接", P},
                               {"Anthropic 官方格式", "Key 格式", P},
                               {"支持 Messages API", "API 兼容", P},
                               {"触发限流", "Key 验证", W},
                               {"已完成", "初次引导", P}}));
  });
}

void run_four_tests_at_once(const DiagnosisTimeouts& timeouts) {
  FakeProvider server({200, ""}, always(200, R"({"type":"message"})"));
  std::vector<OneshotReceiver<DiagnosisReport>> receivers;
  for (int i = 0; i < 4; ++i) {
    Profile p = profile_for(AuthChannel::Custom, "sk-ant-key-" + std::to_string(i));
    p.base_url = server.url();
    p.id = "p" + std::to_string(i);
    receivers.push_back(spawn_profile_test(p, timeouts));
  }
  for (int i = 0; i < 4; ++i) {
    auto r = receivers[i].recv_timeout(60s);
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->profile_id, "p" + std::to_string(i));
    EXPECT_EQ(r->overall, P);
  }
  EXPECT_EQ(server.posts().size(), 4u);
}

TEST_F(DoctorLoopback, FourTestsAtOnce) { run_four_tests_at_once(timeouts_); }

TEST_F(DoctorLoopback, FourTestsAtOnceOnAPoolOfOneThread) {
  ::setenv(pool::THREADS_ENV, "1", 1);
  run_four_tests_at_once(timeouts_);
}

TEST_F(DoctorLoopback, ATestThreadThatCannotStartReportsWhyAtOnce) {
  testing::LogCapture log;
  DiagnosisReport report;
  {
    testing::ThreadsCannotStart refused;
    ASSERT_TRUE(refused.ok());
    auto rx = spawn_profile_test(custom_at("http://127.0.0.1:1"), timeouts_);
    auto r = rx.try_recv();
    ASSERT_TRUE(r) << "the report is there without a thread";
    report = std::move(*r);
  }
  const std::string reason = "无法启动诊断线程: Resource temporarily unavailable";
  EXPECT_EQ(report.overall, F);
  EXPECT_EQ(report.checks.at(0), (CheckItem{reason, "网络连接", F}));
  EXPECT_EQ(report.checks.at(2).status, S);
  EXPECT_TRUE(log.contains("ERROR tarn::core::doctor: " + reason));
}

TEST_F(DoctorLoopback, ATestThreadWhoseLastStepThrowsKeepsItsReportAndEndsAlone) {
  FakeProvider server({200, ""}, always(200, R"({"type":"message"})"));
  testing::LogCapture log;
  auto rx = spawn_profile_test(custom_at(server.url()), timeouts_, [] { throw std::runtime_error("唤醒失败"); });
  auto r = rx.recv_timeout(60s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->overall, P);
  ASSERT_TRUE(log.wait_for("程序崩溃", 60s));
  EXPECT_EQ(log.count("ERROR vesk: 程序崩溃: 唤醒失败 at <unknown>:0:0"), 1u);
}

TEST_F(DoctorLoopback, DroppedReceiverIsIgnored) {
  FakeProvider server({200, ""}, always(200, R"({"type":"message"})"));
  auto [tx, rx] = oneshot<DiagnosisReport>();
  { auto gone = std::move(rx); }
  std::thread job(
      [&, tx = std::move(tx)]() mutable { run_diagnosis_job(custom_at(server.url()), std::move(tx), timeouts_); });
  job.join();  // returns normally, the report dropped
  EXPECT_EQ(server.posts().size(), 1u);
}

}  // namespace
}  // namespace vesk
