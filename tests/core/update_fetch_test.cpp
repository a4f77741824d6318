#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "core/http.h"
#include "core/updater.h"
#include "support/loopback.h"
#include "support/temp_home.h"

namespace vesk {
namespace {

namespace stdfs = std::filesystem;
using testing::LogCapture;
using testing::TempHome;

// Restores environment variables when the test ends, so that tests can share a process.
using testing::EnvGuard;

std::string manifest(const std::string& version, const std::string& url = "https://h/m.dmg",
                     const std::string& sha = "ab") {
  return R"({"version":")" + version + R"(","macos":{"url":")" + url + R"(","sha256":")" + sha +
         R"("},"windows":{"url":"https://h/w.exe","sha256":"cd"}})";
}

class UpdateFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::clear_proxy_env();
    stdfs::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  // Serves a path over https with a fixed body.
  void serve(const std::string& path, std::string body, int status = 200) {
    https_->Get(path, [body = std::move(body), status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/octet-stream");
    });
  }
  bool tmp_is_empty() const { return stdfs::is_empty(tmp_); }

  EnvGuard env_{{"TMPDIR"}};
  TempHome home_;
  stdfs::path tmp_ = home_ / "tmp";
  testing::TestCertificates certs_ = testing::make_test_certificates(home_ / "certs");
  testing::HttpServer https_{certs_};
  testing::HttpServer http_;
};

TEST_F(UpdateFetchTest, NewerManifestIsReturned) {
  serve("/vesk/version.json", manifest("0.4.0"));
  https_.start();
  LogCapture logs;
  auto url = https_.url("/vesk/version.json");
  auto got = check_update(url, certs_.ca_file);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->version, "0.4.0");
  EXPECT_EQ((*got)->macos.url, "https://h/m.dmg");
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{"tarn::core::updater: 检查更新: " + url,
                                                       "tarn::core::updater: 获取到最新版本: 0.4.0"}));
}

TEST_F(UpdateFetchTest, SameOrOlderVersionIsNotNewer) {
  serve("/same", manifest("0.3.16.0"));
  serve("/older", manifest("0.3.2"));
  https_.start();
  for (const char* path : {"/same", "/older"}) {
    auto got = check_update(https_.url(path), certs_.ca_file);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_FALSE(got->has_value()) << path;
  }
}

TEST_F(UpdateFetchTest, CheckFailures) {
  serve("/missing", "not here", 404);
  serve("/broken", R"({"version":"9.0","macos":{"url":"u","sha256":"s"}})");
  serve("/trailing", manifest("9.0") + "x");
  serve("/exact", manifest("9.0") + std::string(http::BODY_LIMIT - manifest("9.0").size(), ' '));
  serve("/over", manifest("9.0") + std::string(http::BODY_LIMIT - manifest("9.0").size() + 1, ' '));
  https_.start();
  struct Case {
    std::string path;
    std::string error;  // the start of the message; empty: a newer manifest
  };
  const Case cases[] = {
      {"/missing", "网络请求失败: HTTP status 404 for url ("},
      {"/broken", "解析版本信息失败: missing field `windows`"},
      {"/trailing", "解析版本信息失败: parse error"},
      {"/exact", ""},
      {"/over", "解析版本信息失败: "},
  };
  for (const auto& c : cases) {
    auto got = check_update(https_.url(c.path), certs_.ca_file);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.path << ": " << got.error().message();
      EXPECT_TRUE(got->has_value());
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_TRUE(got.error().message().starts_with(c.error)) << c.path << ": " << got.error().message();
    }
  }
}

TEST_F(UpdateFetchTest, EveryHopMustBeHttps) {
  std::atomic<int> plain_requests{0};
  http_->Get("/vesk/version.json", [&](const httplib::Request&, httplib::Response& res) {
    ++plain_requests;
    res.set_content(manifest("9.0"), "application/json");
  });
  http_.start();
  serve("/vesk/version.json", manifest("9.0"));
  https_->Get("/to-http", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(http_.url("/vesk/version.json"));
  });
  https_->Get("/to-https", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(https_.url("/vesk/version.json"));
  });
  https_.start();

  auto followed = check_update(https_.url("/to-https"), certs_.ca_file);
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_TRUE(followed->has_value());

  for (const auto& url : {https_.url("/to-http"), http_.url("/vesk/version.json")}) {
    auto got = check_update(url, certs_.ca_file);
    ASSERT_FALSE(got) << url;
    EXPECT_TRUE(got.error().message().starts_with("网络请求失败: ")) << got.error().message();
  }
  EXPECT_EQ(plain_requests.load(), 0);

  VersionInfo info{"9.0", {https_.url("/to-http"), "ab"}, {}};
  auto downloaded = download_update(info, certs_.ca_file);
  ASSERT_FALSE(downloaded);
  EXPECT_TRUE(downloaded.error().message().starts_with("下载失败: ")) << downloaded.error().message();
  EXPECT_EQ(plain_requests.load(), 0);
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(UpdateFetchTest, UntrustedCertificateFails) {
  serve("/vesk/version.json", manifest("9.0"));
  https_.start();
  auto got = check_update(https_.url("/vesk/version.json"), std::nullopt);  // the system's store only
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message().starts_with("网络请求失败: ")) << got.error().message();
}

TEST_F(UpdateFetchTest, DownloadWritesAVerifiedImage) {
  const std::string image(http::BODY_LIMIT, 'i');  // exactly the limit
  serve("/m.dmg", image);
  https_.start();
  std::string upper = sha256_hex(image);
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  VersionInfo info{"0.4.0", {https_.url("/m.dmg"), upper}, {}};

  LogCapture logs;
  auto path = download_update(info, certs_.ca_file);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(path->filename(), "vesk_update_0.4.0.dmg");
  EXPECT_EQ(path->parent_path().parent_path(), tmp_);
  EXPECT_EQ(testing::file_mode(*path), 0600u);
  EXPECT_EQ(stdfs::file_size(*path), image.size());
  EXPECT_TRUE(logs.contains(" INFO tarn::core::updater: 开始下载更新: " + info.macos.url + " -> v0.4.0\n"));
  EXPECT_TRUE(logs.contains(" INFO tarn::core::updater: 更新下载完成: " + path->string() + ", 10485760 bytes\n"));
}

TEST_F(UpdateFetchTest, DownloadFailuresWriteNothing) {
  const std::string over(http::BODY_LIMIT + 1, 'i');
  serve("/over.dmg", over);
  serve("/m.dmg", "image");
  serve("/gone.dmg", "server error", 500);
  https_->Get("/cut.dmg", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;  // ends the connection after the first part
      sink.write("partial", 7);
      return true;
    });
  });
  https_.start();
  struct Case {
    std::string path;
    std::string sha;
    std::string error;
  };
  const Case cases[] = {
      {"/over.dmg", sha256_hex(over), "读取下载数据失败: "},
      {"/cut.dmg", sha256_hex("partial"), "读取下载数据失败: "},
      {"/gone.dmg", sha256_hex("server error"), "下载失败: HTTP status 500 for url ("},
      {"/m.dmg", sha256_hex("other"),
       "文件校验失败！\n预期: " + sha256_hex("other") + "\n实际: " + sha256_hex("image")},
  };
  for (const auto& c : cases) {
    VersionInfo info{"0.4.0", {https_.url(c.path), c.sha}, {}};
    auto path = download_update(info, certs_.ca_file);
    ASSERT_FALSE(path) << c.path;
    EXPECT_TRUE(path.error().message().starts_with(c.error)) << c.path << ": " << path.error().message();
    EXPECT_TRUE(tmp_is_empty()) << c.path;
  }
}

}  // namespace
}  // namespace vesk
