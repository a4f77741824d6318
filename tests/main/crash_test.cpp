/*
 * Checks that a panic's message and source location are taken from the thrown exception and
 * reported: crash_handler writes an ERROR line to the log and, on the calling test's thread, shows
 * one warning alert through the presenter installed by set_alert_presenter. Each test installs a
 * RecordingPresenter and a LogCapture before the crash so both outputs can be read afterwards. An
 * exception that carries no message, such as a thrown int, is reported as "Unknown panic". A crash
 * handled on another thread is logged but leaves the recorder empty.
 */
#include <gtest/gtest.h>

#include "main/crash.h"
#include "platform/alert.h"
#include "support/recorded_alerts.h"
#include "support/temp_home.h"

namespace vesk {
namespace {

using testing::RecordingPresenter;

TEST(Crash, ReportsMessageAndLocationInLogAndAlert) {
  testing::TempHome home;
  auto alerts = std::make_shared<RecordingPresenter>();
  platform::set_alert_presenter(alerts);
  testing::LogCapture logs;

  CrashInfo info;
  try {
    panic("索引越界");
  } catch (...) {
    info = crash_info_of(std::current_exception());
  }
  ASSERT_EQ(info.message, std::optional<std::string>("索引越界"));
  // The recorded file is this test's source, so the location points at the panic call above, not
  // inside the crash code.
  EXPECT_TRUE(info.file.ends_with("crash_test.cpp"));
  EXPECT_GT(info.line, 0u);

  crash_handler(info);
  // The expected text is built from the captured fields, so it follows whatever line and column
  // were recorded.
  const std::string location = info.file + ":" + std::to_string(info.line) + ":" + std::to_string(info.column);
  EXPECT_TRUE(logs.contains("ERROR vesk: 程序崩溃: 索引越界 at " + location + "\n"));
  ASSERT_EQ(alerts->shown.size(), 1u);
  EXPECT_EQ(alerts->shown[0].title, "vesk 错误");
  EXPECT_EQ(alerts->shown[0].style, platform::AlertStyle::Warning);
  EXPECT_EQ(alerts->shown[0].message, "vesk 遇到错误并需要关闭\n\n错误: 索引越界\n位置: " + location +
                                          "\n\n日志文件位置:\n" + (home / ".vesk" / "vesk.log").string());
}

TEST(Crash, WithoutMessageItIsAnUnknownPanic) {
  testing::TempHome home;
  platform::set_alert_presenter(std::make_shared<RecordingPresenter>());
  testing::LogCapture logs;
  CrashInfo info;
  try {
    throw 42;
  } catch (...) {
    info = crash_info_of(std::current_exception());
  }
  EXPECT_FALSE(info.message);
  crash_handler(info);
  EXPECT_TRUE(logs.contains("程序崩溃: Unknown panic at "));
}

TEST(Crash, OffTheMainThreadOnlyTheLogTellsIt) {
  testing::TempHome home;
  auto alerts = std::make_shared<RecordingPresenter>();
  platform::set_alert_presenter(alerts);
  testing::LogCapture logs;
  // join() returns only after the handler has finished, so the log and the recorder are complete
  // when they are checked.
  std::thread([] { crash_handler(CrashInfo{std::string("worker"), "w.cpp", 1, 2}); }).join();
  EXPECT_TRUE(logs.contains("程序崩溃: worker at w.cpp:1:2"));
  EXPECT_TRUE(alerts->shown.empty());
}

}  // namespace
}  // namespace vesk
