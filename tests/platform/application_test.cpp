/*
 * Tests the Application singleton: appearance tracking through the desktop portal's color-scheme
 * setting on a private session bus, plus the activation policy, the menus and terminate.
 * Appearance watching starts only once per process, so each appearance case runs in a fresh
 * process. There, a listener forwards every reported change into a channel, and the check waits on
 * the receiver for each update before it reads effective_appearance_name or dark_appearance.
 */
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>
#include <unistd.h>

#include "core/channel.h"
#include "platform/application.h"
#include "support/desktop.h"
#include "support/fresh_process.h"

namespace vesk::platform {
namespace {

using namespace std::chrono_literals;

// The program starts watching the appearance once per process: each case watches in a fresh one.
class Appearance : public ::testing::Test {
 protected:
  // Runs the check in a fresh process, where the listener reports each appearance taken in.
  static void in_fresh_process(const std::function<void(Receiver<bool>&)>& check) {
    testing::in_fresh_process([&] {
      auto [tx, rx] = channel<bool>();
      // The listener is installed before the check calls watch_appearance, so even the first
      // appearance taken in produces an update.
      Application::shared().set_appearance_listener([tx = std::move(tx)] { tx.send(true); });
      check(rx);
    });
  }
  // Waits up to 10 s for one update; it is false on a timeout, which fails the ASSERT that wraps
  // it.
  static bool next_update(Receiver<bool>& updates) { return static_cast<bool>(updates.recv_timeout(10s)); }
};

TEST_F(Appearance, FollowsThePortalsColorScheme) {
  in_fresh_process([](Receiver<bool>& updates) {
    testing::PrivateSessionBus bus;
    ASSERT_TRUE(bus.ok());
    // The fake portal starts with color-scheme 1 (prefer dark).
    testing::FakePortal portal(1);
    auto& app = Application::shared();
    // Before watching starts, the appearance is light whatever the portal says.
    EXPECT_EQ(app.effective_appearance_name(), "NSAppearanceNameAqua");
    app.watch_appearance();
    ASSERT_TRUE(next_update(updates));
    EXPECT_EQ(app.effective_appearance_name(), "NSAppearanceNameDarkAqua");
    EXPECT_TRUE(app.dark_appearance());

    // If this change sent an update, the next wait would return early and still read DarkAqua,
    // failing the check.
    portal.change("org.freedesktop.appearance", "accent-color", 0);  // not ours: ignored
    portal.change("org.freedesktop.appearance", "color-scheme", 2);  // prefer light
    ASSERT_TRUE(next_update(updates));
    EXPECT_EQ(app.effective_appearance_name(), "NSAppearanceNameAqua");
    portal.change("org.freedesktop.appearance", "color-scheme", 1);
    ASSERT_TRUE(next_update(updates));
    EXPECT_EQ(app.effective_appearance_name(), "NSAppearanceNameDarkAqua");
  });
}

TEST_F(Appearance, WithoutPortalItIsLight) {
  in_fresh_process([](Receiver<bool>& updates) {
    testing::PrivateSessionBus bus;
    ASSERT_TRUE(bus.ok());
    Application::shared().watch_appearance();
    ASSERT_TRUE(next_update(updates));
    EXPECT_EQ(Application::shared().effective_appearance_name(), "NSAppearanceNameAqua");
  });
}

TEST_F(Appearance, WithoutSessionBusItIsLight) {
  in_fresh_process([](Receiver<bool>& updates) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vesk-test-bus", 1);
    // Even with an unreachable bus, watching reports one update and falls back to light.
    Application::shared().watch_appearance();
    ASSERT_TRUE(next_update(updates));
    EXPECT_FALSE(Application::shared().dark_appearance());
  });
}

TEST(ApplicationObject, RecordsPolicyAndHoldsTheMenus) {
  auto& app = Application::shared();
  // shared() hands back the same object on every call.
  EXPECT_EQ(&app, &Application::shared());
  app.set_activation_policy(ActivationPolicy::Accessory);
  EXPECT_EQ(app.activation_policy(), ActivationPolicy::Accessory);
  EXPECT_EQ(static_cast<int>(ActivationPolicy::Accessory), 1);
  auto main_menu = Menu::create("vesk");
  auto services = Menu::create("服务");
  app.set_main_menu(main_menu);
  app.set_services_menu(services);
  EXPECT_EQ(app.main_menu(), main_menu);
  EXPECT_EQ(app.services_menu(), services);
}

TEST(ApplicationObject, TerminateEndsAtOnceWithStatusZero) {
  // threadsafe re-runs the test binary for the death test, which fits a process that already has
  // threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::thread([] {
          // A thread that never returns shows that terminate exits with status 0 without waiting
          // for other threads.
          for (;;) ::pause();
        }).detach();
        Application::terminate();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vesk::platform
