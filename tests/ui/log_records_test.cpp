// Profile names with line breaks and other control characters go through a tray switch and a
// connection test with the real log file: every line of vesk.log is one whole record, and the
// name reads back from its escapes.
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/log_file.h"
#include "platform/alert.h"
#include "platform/main_queue.h"
#include "support/desktop.h"
#include "support/temp_home.h"
#include "ui/app.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

struct QuietPresenter : platform::AlertPresenter {
  int present(const platform::AlertRequest&) override { return platform::ALERT_FIRST_BUTTON_RETURN; }
};

// The text a record shows for `escaped`, with the record escapes undone.
std::string unescaped(std::string_view escaped) {
  std::string out;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '\\' || i + 1 == escaped.size()) {
      out += escaped[i];
      continue;
    }
    const char next = escaped[++i];
    switch (next) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '0': out += '\0'; break;
      case 'u': {
        const auto close = escaped.find('}', i);
        const unsigned code =
            static_cast<unsigned>(std::stoul(std::string(escaped.substr(i + 2, close - i - 2)), nullptr, 16));
        if (code < 0x80) {
          out += static_cast<char>(code);
        } else {
          out += static_cast<char>(0xC0 | (code >> 6));
          out += static_cast<char>(0x80 | (code & 0x3F));
        }
        i = close;
        break;
      }
      default: out += '\\'; out += next;
    }
  }
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(start, text.size()) << "the log ends in the middle of a line";
  return out;
}

// Whether the line holds a C1 control character (U+0080 to U+009F as UTF-8), which some
// readers take for a line break or a terminal command.
bool holds_c1_control(std::string_view line) {
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const auto next = static_cast<unsigned char>(line[i + 1]);
    if (static_cast<unsigned char>(line[i]) == 0xC2 && next >= 0x80 && next <= 0x9F) return true;
  }
  return false;
}

struct NameCase {
  const char* label;
  std::string name;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class NameInTheLog : public ::testing::TestWithParam<NameCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.ok());
    platform::set_alert_presenter(std::make_shared<QuietPresenter>());
    ::setenv(log::FILTER_ENV, "debug", 1);
    ASSERT_TRUE(init_logging());
  }
  void TearDown() override {
    platform::main_queue::run_pending();
    platform::set_alert_presenter(nullptr);
    log::uninstall();
  }

  testing::EnvGuard env_{{log::FILTER_ENV}};
  testing::TempHome home_;
  testing::PrivateSessionBus bus_;
};

TEST_P(NameInTheLog, StaysInsideOneRecordThroughASwitchAndATest) {
  const std::string& name = GetParam().name;
  // A relay on a port nobody listens on: the test ends fast with a network error.
  Profile p = testing::make_profile("c", name, AuthChannel::Custom, "relay-key");
  p.base_url = "http://127.0.0.1:9";
  LoadedConfig config{{p}, std::nullopt, false};
  auto tray = create_tray(config);
  ASSERT_TRUE(tray) << tray.error().message();
  App app(std::move(*tray), std::move(config));
  app.switch_profile_from_tray("c");
  ASSERT_EQ(app.config.active, std::optional<std::string>("c")) << "the switch went through";
  app.start_tray_test();
  ASSERT_TRUE(app.tray_test_rx);
  ASSERT_TRUE(app.tray_test_rx->wait_for(30s));
  app.poll_tray_test_result();
  log::uninstall();

  static const std::regex RECORD(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) [a-z_:]+: [^\x00-\x1f\x7f]*)");
  const std::string test_started = "启动异步托盘测试: ";
  std::vector<std::string> names_read;
  for (const std::string& line : lines_of(testing::read_file(log_file_path()))) {
    EXPECT_TRUE(std::regex_match(line, RECORD)) << line;
    EXPECT_FALSE(holds_c1_control(line)) << line;
    if (const auto at = line.find(test_started); at != std::string::npos) {
      names_read.push_back(unescaped(line.substr(at + test_started.size())));
    }
  }
  EXPECT_EQ(names_read, std::vector<std::string>{name});
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameInTheLog,
    ::testing::Values(NameCase{"line_feed", "第一行\n第二行"}, NameCase{"carriage_return", "a\rb\r\n"},
                      NameCase{"escape", "\x1b[31m红色\x1b[0m"}, NameCase{"nul", std::string("nu\0l", 4)},
                      NameCase{"forged_record", "x\n2026-01-01T00:00:00.000000Z ERROR vesk: 程序崩溃: forged"},
                      NameCase{"next_line",
                               "a\xc2\x85"
                               "b"}),
    [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace vesk
