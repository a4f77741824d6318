#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "core/http.h"
#include "support/loopback.h"
#include "support/temp_home.h"

namespace vesk::http {
namespace {

using namespace std::chrono_literals;
using testing::Connection;
using testing::HttpServer;
using testing::RawServer;

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::clear_proxy_env(); }
};

Client client_with(std::chrono::milliseconds timeout, Redirects redirects = Redirects::None) {
  ClientOptions o;
  o.timeout = timeout;
  o.redirects = redirects;
  return Client(o);
}

TEST_F(HttpTest, ReturnsStatusAndBodyOfEveryResponse) {
  HttpServer server;
  server->Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content("body of " + std::string(req.matches[1]), "text/plain");
  });
  server.start();
  const Client client = client_with(5s);
  for (int status : {200, 201, 400, 401, 404, 429, 500, 503}) {
    auto out = client.get(server.url("/status/" + std::to_string(status)));
    ASSERT_TRUE(out.has_value()) << status << ": " << out.error().message;
    EXPECT_EQ(out->status, status);
    EXPECT_EQ(out->body, "body of " + std::to_string(status));
  }
}

TEST_F(HttpTest, PostSendsHeadersAndBodyAsGiven) {
  std::string seen;
  RawServer server([&](Connection& c) {
    seen = c.read_request();
    c.write("HTTP/1.1 401 Unauthorized\r\nContent-Length: 16\r\n\r\n{\"type\":\"error\"}");
  });
  const std::string big(4096, 'b');  // large enough for libcurl to consider "Expect: 100-continue"
  auto out =
      client_with(5s).post(server.url("/v1/messages"),
                           {{"content-type", "application/json"}, {"x-api-key", "sk-ant-xyz"}, {"x-empty", ""}}, big);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(out->status, 401);
  EXPECT_EQ(out->body, R"({"type":"error"})");
  EXPECT_TRUE(seen.starts_with("POST /v1/messages HTTP/1.1\r\n")) << seen;
  EXPECT_NE(seen.find("\r\ncontent-type: application/json\r\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\r\nx-api-key: sk-ant-xyz\r\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\r\nx-empty:\r\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Expect"), std::string::npos) << seen;
  EXPECT_TRUE(seen.ends_with("\r\n\r\n" + big));
}

TEST_F(HttpTest, RefusesLineBreaksAndNulWithoutSending) {
  RawServer server([](Connection& c) { c.write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
  const Client client = client_with(2s);
  const std::string nul("a\0b", 3);
  for (const std::string& bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\r\nx-evil: 1"), nul}) {
    Request r;
    r.method = Method::Post;
    r.url = server.url("/");
    r.headers = {{"x-api-key", bad}};
    auto out = client.send(r);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().phase, Phase::BeforeResponse);
    EXPECT_EQ(out.error().kind, FailureKind::InvalidRequest);

    auto by_url = client.get(server.url("/") + bad);
    ASSERT_FALSE(by_url.has_value());
    EXPECT_EQ(by_url.error().kind, FailureKind::InvalidRequest);
  }
  EXPECT_EQ(server.accepted(), 0);
}

TEST_F(HttpTest, RefusedConnectionFailsBeforeResponse) {
  auto out = client_with(2s).get("http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().phase, Phase::BeforeResponse);
  EXPECT_EQ(out.error().kind, FailureKind::Transport);
  EXPECT_FALSE(out.error().message.empty());
}

TEST_F(HttpTest, CloseWithoutReplyFailsBeforeResponse) {
  RawServer server([](Connection& c) { c.read_head(); });
  auto out = client_with(2s).get(server.url("/"));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().phase, Phase::BeforeResponse);
  EXPECT_FALSE(out.error().message.empty());
}

TEST_F(HttpTest, SilentServerTimesOutBeforeResponse) {
  RawServer server([](Connection& c) {
    c.read_head();
    c.wait_for_close();
  });
  auto out = client_with(200ms).get(server.url("/"));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().phase, Phase::BeforeResponse);
  EXPECT_EQ(out.error().kind, FailureKind::TimedOut);
}

TEST_F(HttpTest, NonHttpReplyFailsBeforeResponse) {
  RawServer server([](Connection& c) {
    c.read_head();
    c.write("hello there\r\n");
  });
  auto out = client_with(2s).get(server.url("/"));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().phase, Phase::BeforeResponse);
}

TEST_F(HttpTest, BodyUpToTheLimitIsReadAndOneByteMoreFails) {
  HttpServer server;
  server->Get("/exact", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(BODY_LIMIT, 'x'), "application/octet-stream");
  });
  server->Get("/over", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(std::string(BODY_LIMIT + 1, 'x'), "application/octet-stream");
  });
  // No declared length: the limit is found while reading.
  server->Get("/over-chunked", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
      if (offset > BODY_LIMIT) {
        sink.done();
        return true;
      }
      const std::string chunk(1 << 16, 'y');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  server.start();
  const Client client = client_with(20s);

  auto exact = client.get(server.url("/exact"));
  ASSERT_TRUE(exact.has_value()) << exact.error().message;
  EXPECT_EQ(exact->body.size(), BODY_LIMIT);

  for (const char* path : {"/over", "/over-chunked"}) {
    auto over = client.get(server.url(path));
    ASSERT_FALSE(over.has_value()) << path;
    EXPECT_EQ(over.error().phase, Phase::ReadingBody) << path;
    EXPECT_EQ(over.error().kind, FailureKind::BodyTooLarge) << path;
    EXPECT_EQ(over.error().message, "响应体超过 10485760 字节上限");
  }
  auto over = client.get(server.url("/over"));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().status, 404);
}

TEST_F(HttpTest, CutBodyFailsWhileReadingWithItsStatus) {
  RawServer server([](Connection& c) {
    c.read_head();
    c.write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100\r\n\r\nonly ten b");
  });
  auto out = client_with(2s).get(server.url("/"));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().phase, Phase::ReadingBody);
  EXPECT_EQ(out.error().status, 503);
}

TEST_F(HttpTest, SkippingTheBodyReturnsAtTheHeaders) {
  // The body never completes: reading it runs into the time-out, skipping it does not wait.
  RawServer server([](Connection& c) {
    c.read_head();
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nstart");
    c.wait_for_close();
  });
  auto skipped = client_with(10s).get(server.url("/"), BodyMode::Skip);
  ASSERT_TRUE(skipped.has_value()) << skipped.error().message;
  EXPECT_EQ(skipped->status, 200);
  EXPECT_EQ(skipped->body, "");

  auto read = client_with(300ms).get(server.url("/"), BodyMode::Read);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().phase, Phase::ReadingBody);
  EXPECT_EQ(read.error().kind, FailureKind::TimedOut);
  EXPECT_EQ(read.error().status, 200);
}

TEST_F(HttpTest, SkippingAnEmptyBodySucceeds) {
  RawServer server([](Connection& c) {
    c.read_head();
    c.write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  });
  auto out = client_with(2s).get(server.url("/"), BodyMode::Skip);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(out->status, 404);
}

TEST_F(HttpTest, RedirectsAreReturnedOrFollowedAsConfigured) {
  HttpServer server;
  server->Get("/from", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/to", 302); });
  server->Get("/to", [](const httplib::Request&, httplib::Response& res) { res.set_content("arrived", "text/plain"); });
  server->Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 301); });
  server->Get("/to-file",
              [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd", 302); });
  server.start();

  auto kept = client_with(5s, Redirects::None).get(server.url("/from"));
  ASSERT_TRUE(kept.has_value()) << kept.error().message;
  EXPECT_EQ(kept->status, 302);

  const Client follow = client_with(5s, Redirects::Follow);
  auto followed = follow.get(server.url("/from"));
  ASSERT_TRUE(followed.has_value()) << followed.error().message;
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "arrived");

  for (const char* path : {"/loop", "/to-file"}) {
    auto out = follow.get(server.url(path));
    ASSERT_FALSE(out.has_value()) << path;
    EXPECT_EQ(out.error().phase, Phase::BeforeResponse) << path;
  }
}

TEST_F(HttpTest, OnlyHttpAndHttpsAreSpoken) {
  RawServer server([](Connection& c) { c.write("220 hello\r\n"); });
  const std::string port = std::to_string(server.port());
  for (const std::string& url :
       {"ftp://127.0.0.1:" + port + "/", "gopher://127.0.0.1:" + port + "/", std::string("file:///etc/hostname")}) {
    auto out = client_with(2s).get(url);
    ASSERT_FALSE(out.has_value()) << url;
    EXPECT_EQ(out.error().phase, Phase::BeforeResponse);
  }
  EXPECT_EQ(server.accepted(), 0);
}

TEST_F(HttpTest, UrlsWithoutSchemeOrMalformedAreRefused) {
  RawServer server([](Connection& c) {
    c.read_head();
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  });
  const std::string port = std::to_string(server.port());
  for (const std::string& url : {"127.0.0.1:" + port + "/", "//127.0.0.1:" + port + "/", std::string(""),
                                 "http://127.0.0.1:" + port + "/a b", "http://127.0.0.1:" + port + "/\x01"}) {
    auto out = client_with(2s).get(url);
    ASSERT_FALSE(out.has_value()) << url;
    EXPECT_EQ(out.error().kind, FailureKind::InvalidRequest) << url;
    EXPECT_TRUE(out.error().message.starts_with("无效的 URL: ")) << out.error().message;
  }
  EXPECT_EQ(server.accepted(), 0);
}

TEST_F(HttpTest, ProxyVariablesAreHonoured) {
  std::string seen;
  RawServer proxy([&](Connection& c) {
    seen = c.read_head();
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nproxied");
  });
  ::setenv("http_proxy", proxy.url().c_str(), 1);
  auto out = client_with(5s).get("http://upstream.invalid/path");
  ::unsetenv("http_proxy");
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(out->body, "proxied");
  EXPECT_TRUE(seen.starts_with("GET http://upstream.invalid/path HTTP/1.1\r\n")) << seen;
}

class HttpsTest : public HttpTest {
 protected:
  void SetUp() override {
    HttpTest::SetUp();
    certs_ = testing::make_test_certificates(home_ / "certs");
  }
  testing::TempHome home_;
  testing::TestCertificates certs_;

  [[nodiscard]] Client trusting(Redirects redirects) const {
    ClientOptions o;
    o.timeout = 5s;
    o.redirects = redirects;
    o.ca_file = certs_.ca_file;
    return Client(o);
  }
};

TEST_F(HttpsTest, VerifiesTheServerAgainstTheGivenCa) {
  HttpServer server(certs_);
  server->Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  server.start();

  auto trusted = trusting(Redirects::None).get(server.url("/"));
  ASSERT_TRUE(trusted.has_value()) << trusted.error().message;
  EXPECT_EQ(trusted->body, "secure");

  // The system store does not know the test CA.
  auto untrusted = client_with(5s).get(server.url("/"));
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error().phase, Phase::BeforeResponse);
}

TEST_F(HttpsTest, HttpsOnlyFollowsHttpsHopsAndRefusesEveryOther) {
  HttpServer plain;
  std::atomic<int> plain_hits{0};
  plain->Get("/", [&](const httplib::Request&, httplib::Response& res) {
    ++plain_hits;
    res.set_content("plain", "text/plain");
  });
  plain.start();

  HttpServer secure(certs_);
  secure->Get("/hop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/final", 302); });
  secure->Get("/final", [](const httplib::Request&, httplib::Response& res) { res.set_content("done", "text/plain"); });
  const std::string downgrade = plain.url("/");
  secure->Get("/downgrade", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(downgrade, 302); });
  secure.start();

  const Client client = trusting(Redirects::FollowHttpsOnly);
  auto hop = client.get(secure.url("/hop"));
  ASSERT_TRUE(hop.has_value()) << hop.error().message;
  EXPECT_EQ(hop->body, "done");

  auto down = client.get(secure.url("/downgrade"));
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(down.error().phase, Phase::BeforeResponse);

  auto start_plain = client.get(plain.url("/"));
  ASSERT_FALSE(start_plain.has_value());
  EXPECT_EQ(start_plain.error().phase, Phase::BeforeResponse);
  EXPECT_EQ(plain_hits.load(), 0);

  // The same downgrade is followed when plain hops are allowed.
  auto allowed = trusting(Redirects::Follow).get(secure.url("/downgrade"));
  ASSERT_TRUE(allowed.has_value()) << allowed.error().message;
  EXPECT_EQ(allowed->body, "plain");
}

}  // namespace
}  // namespace vesk::http
