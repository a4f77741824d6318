#include <gtest/gtest.h>

#include <sys/stat.h>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/log.h"
#include "core/log_file.h"
#include "support/temp_home.h"

namespace vesk {
namespace {

using log::Filter;
using log::Level;
using testing::read_file;
using testing::TempHome;

TEST(LogLine, ExactLayout) {
  using namespace std::chrono;
  sys_days day = year{2026} / January / 1;
  auto when = day + hours{8} + microseconds{123456} + nanoseconds{999};
  EXPECT_EQ(log::format_line(when, Level::Info, "tarn::ui", "应用已启动，托盘图标已就绪"),
            "2026-01-01T08:00:00.123456Z  INFO tarn::ui: 应用已启动，托盘图标已就绪\n");
  EXPECT_EQ(log::format_line(day, Level::Error, "vesk", "x"), "2026-01-01T00:00:00.000000Z ERROR vesk: x\n");
  EXPECT_EQ(log::level_text(Level::Warn), " WARN");
  EXPECT_EQ(log::level_text(Level::Trace), "TRACE");
}

TEST(LogLine, ControlCharactersOfTheTextAreEscapedSoARecordStaysOneLine) {
  using namespace std::chrono;
  const sys_days day = year{2026} / January / 1;
  const std::string head = "2026-01-01T00:00:00.000000Z  INFO vesk: ";
  struct Case {
    std::string text, written;
  };
  const Case cases[] = {
      {"a\nb", "a\\nb"},
      {"a\r\nb", "a\\r\\nb"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0end", 7), "nul\\0end"},
      {"\x1b[31mred", "\\u{1b}[31mred"},
      {"del\x7f", "del\\u{7f}"},
      {"next line\xc2\x85"
       "csi\xc2\x9b",
       "next line\\u{85}csi\\u{9b}"},
      // The line and paragraph separators, which readers that split on Unicode breaks obey.
      {"line\xe2\x80\xa8"
       "para\xe2\x80\xa9"
       "end",
       "line\\u{2028}para\\u{2029}end"},
      // Their neighbours stay as they are, and so does a sequence cut short at the end.
      {"dash\xe2\x80\x94quote\xe2\x80\xaf cut\xe2\x80", "dash\xe2\x80\x94quote\xe2\x80\xaf cut\xe2\x80"},
      // A name that would forge a record of its own.
      {"x\n2026-01-01T00:00:00.000000Z ERROR vesk: forged", "x\\n2026-01-01T00:00:00.000000Z ERROR vesk: forged"},
      // Without control characters, byte for byte: quotes, backslashes, Chinese, a lone 0xC2.
      {"配置 \"a\\b\" \xc2(", "配置 \"a\\b\" \xc2("},
  };
  for (const auto& c : cases) {
    const std::string line = log::format_line(day, Level::Info, "vesk", c.text);
    EXPECT_EQ(line, head + c.written + "\n") << c.written;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << c.written;
  }
  EXPECT_EQ(log::format_line(day, Level::Info, "ve\nsk", "x"), "2026-01-01T00:00:00.000000Z  INFO ve\\nsk: x\n");
  // A quoted value uses the same escapes, and escapes its quotes and backslashes as well.
  EXPECT_EQ(log::quoted("a\n\"\\\x1b\xc2\x85\xe2\x80\xa8"), "\"a\\n\\\"\\\\\\u{1b}\\u{85}\\u{2028}\"");
}

TEST(LogFilter, FromEnvironmentValue) {
  struct Case {
    std::optional<std::string> value;
    std::vector<std::pair<Level, std::string>> on, off;
  };
  const Case cases[] = {
      {std::nullopt, {{Level::Info, "vesk"}, {Level::Error, "tarn::ui"}}, {{Level::Debug, "vesk"}}},
      {"debug", {{Level::Debug, "tarn::core::claude"}}, {{Level::Trace, "vesk"}}},
      {"", {}, {{Level::Error, "vesk"}}},
      {",,", {}, {{Level::Error, "vesk"}}},
      {"\xff", {{Level::Info, "vesk"}}, {{Level::Debug, "vesk"}}},
      {"tarn::core=debug,vesk=nonsense", {{Level::Info, "tarn::ui"}}, {{Level::Debug, "tarn::core::config"}}},
      {"tarn::core=debug", {{Level::Debug, "tarn::core::config"}}, {{Level::Error, "vesk"}}},
      {"warn,tarn::ui=trace", {{Level::Trace, "tarn::ui::manage"}, {Level::Warn, "vesk"}}, {{Level::Info, "vesk"}}},
      {"tarn::ui", {{Level::Trace, "tarn::ui"}}, {{Level::Error, "tarn::core::config"}}},
      {"debug,tarn::core::doctor=off", {{Level::Debug, "tarn::core::claude"}}, {{Level::Error, "tarn::core::doctor"}}},
      {"INFO", {{Level::Info, "vesk"}}, {{Level::Debug, "vesk"}}},
  };
  for (const auto& c : cases) {
    Filter f = Filter::from_env_value(c.value);
    const std::string label = c.value ? "\"" + *c.value + "\"" : "absent";
    for (const auto& [level, target] : c.on) EXPECT_TRUE(f.enabled(level, target)) << label << " " << target;
    for (const auto& [level, target] : c.off) EXPECT_FALSE(f.enabled(level, target)) << label << " " << target;
  }
}

TEST(InitLogging, CreatesPrivateFileAndAppendsWholeLines) {
  TempHome home;
  ::setenv(log::FILTER_ENV, "info", 1);
  ASSERT_TRUE(init_logging());
  EXPECT_EQ(testing::file_mode(home / ".vesk"), 0700u);
  EXPECT_EQ(testing::file_mode(home / ".vesk" / "vesk.log"), 0600u);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) log::info(log::target::app, "线程 {} 第 {} 行", t, i);
    });
  }
  for (auto& th : threads) th.join();
  log::debug(log::target::app, "filtered out");

  // A second start appends.
  ASSERT_TRUE(init_logging());
  log::warn(log::target::config, "second start");

  std::string text = read_file(home / ".vesk" / "vesk.log");
  std::size_t lines = 0, pos = 0;
  while ((pos = text.find('\n', pos)) != std::string::npos) {
    ++lines;
    ++pos;
  }
  EXPECT_EQ(lines, 801u);
  EXPECT_EQ(text.find("filtered out"), std::string::npos);
  EXPECT_NE(text.find(" WARN tarn::core::config: second start\n"), std::string::npos);
  // Each line starts with a time stamp: no line was torn by another.
  std::size_t start = 0;
  while (start < text.size()) {
    EXPECT_EQ(text.compare(start + 26, 1, "Z"), 0) << text.substr(start, 40);
    start = text.find('\n', start) + 1;
  }
}

TEST(InitLogging, EmptyFilterKeepsFileButWritesNothing) {
  TempHome home;
  ::setenv(log::FILTER_ENV, "", 1);
  ASSERT_TRUE(init_logging());
  log::error(log::target::app, "nothing");
  EXPECT_TRUE(std::filesystem::exists(home / ".vesk" / "vesk.log"));
  EXPECT_EQ(read_file(home / ".vesk" / "vesk.log"), "");
}

TEST(InitLogging, FailsAtOnceWhenTheLogIsNoRegularFile) {
  TempHome home;
  std::filesystem::create_directories(home / ".vesk");
  ASSERT_EQ(::mkfifo((home / ".vesk" / "vesk.log").c_str(), 0600), 0);
  EXPECT_FALSE(init_logging()) << "a FIFO nobody reads neither holds the start nor takes the lines";
}

TEST(InitLogging, FailsWhenDirectoryCannotBeCreated) {
  TempHome home;
  testing::write_file(home / "file", "");
  ::setenv("XDG_CONFIG_HOME", (home / "file").c_str(), 1);
  EXPECT_FALSE(init_logging());
}

}  // namespace
}  // namespace vesk
