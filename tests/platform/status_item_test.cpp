/*
 * Runs StatusItem, the tray icon and its menu exported on the session bus, against test peers on a
 * private bus started for each test. FakeWatcher receives registrations, and FakeHost reads item
 * and menu properties, fetches layouts and sends click events. The fixture gives each test a fresh
 * channel into which every menu action sends its tag and whether it ran on the main thread. Host
 * calls block, so tests make them on a worker inside with_loop while the main thread runs the loop
 * that performs actions and applies menu changes posted through main_queue.
 */
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>
#include <unistd.h>

#include "core/channel.h"
#include "core/log.h"
#include "platform/event_loop.h"
#include "platform/main_queue.h"
#include "platform/main_thread.h"
#include "platform/menu.h"
#include "platform/status_item.h"
#include "support/desktop.h"
#include "support/temp_home.h"
#include "support/threads.h"
#include "support/tray_peer.h"

namespace vesk::platform {
namespace {

using namespace std::chrono_literals;
// How long a test waits for a click; next_click gives nullopt after it.
constexpr auto WAIT = 10s;

using testing::FakeHost;
using testing::FakeWatcher;
using Row = testing::MenuRow;
using testing::rows;

struct Click {
  int tag = 0;
  bool on_main = false;
};

class StatusItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.ok()) << "dbus-daemon did not start";
    loop_ = testing::test_event_loop();
    ASSERT_NE(loop_, nullptr);
    // A new channel for each test, so no click from an earlier test can be received.
    auto [tx, rx] = channel<Click>();
    clicks_tx_ = std::move(tx);
    clicks_ = std::move(rx);
  }

  std::shared_ptr<MenuItem> item(const std::string& title, int tag) {
    auto i = MenuItem::create(title);
    i->set_tag(tag);
    // The action records the clicked item's tag and whether it ran on the main thread; the lambda
    // keeps its own copy of the sender.
    i->set_action([tx = clicks_tx_](MenuItem& sender) { tx.send(Click{sender.tag(), is_main_thread()}); });
    return i;
  }

  // A menu shaped like the tray's: two profiles, one checked, and the fixed items.
  std::shared_ptr<Menu> small_menu() {
    auto m = Menu::create();
    auto a = item("Profile_A", 2000);
    // The checked profile: its row must carry toggle-state 1.
    a->set_state(true);
    m->add_item(a);
    m->add_item(item("智谱 GLM", 2001));
    m->add_item(MenuItem::separator());
    m->add_item(item("配置...", 1001));
    auto test = item("测试", 1002);
    // Disabled, so a click on it is refused and logged.
    test->set_enabled(false);
    m->add_item(test);
    m->add_item(MenuItem::separator());
    m->add_item(item("退出", 1004));
    return m;
  }

  std::unique_ptr<StatusItem> create_item(std::shared_ptr<Menu> menu) {
    auto s = StatusItem::create(std::move(menu));
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
    // On failure the EXPECT above records the error and null is returned, which each caller stops
    // on with ASSERT_TRUE.
    return s ? std::move(*s) : nullptr;
  }

  // Runs `body` on a worker thread while the main thread runs the loop.
  void with_loop(const std::function<void()>& body) {
    std::thread worker([&] {
      body();
      // Posted only after body returns, so the loop keeps running blocks for every host call the
      // worker made.
      main_queue::post([this] { loop_->exit(); });
    });
    testing::ScriptedHandler handler;
    loop_->run(handler);
    worker.join();
  }

  std::optional<Click> next_click() {
    auto r = clicks_.recv_timeout(WAIT);
    if (!r) return std::nullopt;
    return *r;
  }

  // Constructed before SetUp runs, this starts the daemon and points DBUS_SESSION_BUS_ADDRESS at
  // it for the test's lifetime.
  testing::PrivateSessionBus bus_;
  EventLoop* loop_ = nullptr;
  Sender<Click> clicks_tx_;
  Receiver<Click> clicks_;
};

TEST_F(StatusItemTest, RegistersItsBusNameWithTheWatcher) {
  FakeWatcher watcher;
  auto tray = create_item(small_menu());
  ASSERT_TRUE(tray);
  // The process id, then the item's number in the process.
  const std::string prefix = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-";
  ASSERT_TRUE(tray->bus_name().starts_with(prefix)) << tray->bus_name();
  // The number after the last dash must parse as a positive integer.
  EXPECT_GT(std::stoi(tray->bus_name().substr(prefix.size())), 0) << tray->bus_name();
  // The watcher was up before the item was created; the name it records must be the item's bus
  // name.
  with_loop([&] { EXPECT_EQ(watcher.next_registration(), tray->bus_name()); });
}

TEST_F(StatusItemTest, ExportsTheItemProperties) {
  auto tray = create_item(small_menu());
  ASSERT_TRUE(tray);
  with_loop([&] {
    FakeHost host(tray->bus_name());
    EXPECT_EQ(host.item_property("Category").get<std::string>(), "ApplicationStatus");
    EXPECT_EQ(host.item_property("Id").get<std::string>(), "vesk");
    EXPECT_EQ(host.item_property("Title").get<std::string>(), "vesk");
    EXPECT_EQ(host.item_property("Status").get<std::string>(), "Active");
    // There is no themed icon name: the icon comes only as pixmaps.
    EXPECT_EQ(host.item_property("IconName").get<std::string>(), "");
    EXPECT_EQ(host.item_property("XAyatanaLabel").get<std::string>(), "vesk");
    EXPECT_TRUE(host.item_property("ItemIsMenu").get<bool>());
    EXPECT_EQ(host.item_property("Menu").get<sdbus::ObjectPath>(), STATUS_MENU_PATH);
    using Pixmaps = std::vector<sdbus::Struct<std::int32_t, std::int32_t, std::vector<std::uint8_t>>>;
    const auto pixmaps = host.item_property("IconPixmap").get<Pixmaps>();
    ASSERT_FALSE(pixmaps.empty());
    for (const auto& p : pixmaps) {
      const auto w = p.get<0>(), h = p.get<1>();
      EXPECT_GT(w, h) << "the word is wider than high";
      // Four bytes per pixel: a 32 by 16 pixmap must carry 2048 bytes.
      EXPECT_EQ(p.get<2>().size(), static_cast<std::size_t>(w * h * 4));
    }
    using ToolTip = sdbus::Struct<std::string, Pixmaps, std::string, std::string>;
    EXPECT_EQ(host.item_property("ToolTip").get<ToolTip>().get<2>(), "vesk");
    EXPECT_EQ(host.menu_property("Version").get<std::uint32_t>(), 3u);
    EXPECT_EQ(host.menu_property("TextDirection").get<std::string>(), "ltr");
    EXPECT_EQ(host.menu_property("Status").get<std::string>(), "normal");
  });
}

TEST_F(StatusItemTest, GetLayoutShowsLabelsSeparatorsEnabledAndCheckMarks) {
  auto tray = create_item(small_menu());
  ASSERT_TRUE(tray);
  with_loop([&] {
    FakeHost host(tray->bus_name());
    // layout gives the revision and the root node, a struct of id, property map and children.
    auto [revision, root] = host.layout();
    EXPECT_EQ(root.get<0>(), 0);
    EXPECT_EQ(root.get<1>().at("children-display").get<std::string>(), "submenu");
    const auto r = rows(root);
    ASSERT_EQ(r.size(), 7u);
    // A literal underscore is doubled in the label, as dbusmenu_label does below.
    EXPECT_EQ(r[0].label, "Profile__A");
    EXPECT_EQ(r[0].toggle_state, 1);
    EXPECT_EQ(r[1].label, "智谱 GLM");
    // An item without state has no toggle-state at all, not 0.
    EXPECT_EQ(r[1].toggle_state, std::nullopt);
    EXPECT_EQ(r[2].type, "separator");
    EXPECT_EQ(r[3].label, "配置...");
    EXPECT_TRUE(r[3].enabled);
    EXPECT_EQ(r[4].label, "测试");
    EXPECT_FALSE(r[4].enabled);
    EXPECT_EQ(r[5].type, "separator");
    EXPECT_EQ(r[6].label, "退出");
    for (const auto& row : r) {
      if (row.type != "separator") {
        EXPECT_EQ(row.type, "standard");
      }
    }
    // Depth 0 gives the node alone.
    auto [rev0, alone] = host.layout(0, 0);
    EXPECT_TRUE(alone.get<2>().empty());
    // Reading a layout leaves the revision where it was.
    EXPECT_EQ(rev0, revision);
  });
}

TEST_F(StatusItemTest, AClickPerformsTheItemsActionOnTheMainThread) {
  auto tray = create_item(small_menu());
  ASSERT_TRUE(tray);
  with_loop([&] {
    FakeHost host(tray->bus_name());
    const auto r = rows(host.layout().second);
    // Ids come from the layout just read; r[3] is the row of tag 1001.
    host.click(r[3].id);  // 配置...
    const auto click = next_click();
    ASSERT_TRUE(click.has_value());
    EXPECT_EQ(click->tag, 1001);
    // The action ran on the main thread even though the host's call arrived over the bus.
    EXPECT_TRUE(click->on_main);
  });
}

TEST_F(StatusItemTest, OtherEventsDoNothingAndAClickOnADisabledItemOrASeparatorSaysSo) {
  testing::LogCapture logs;
  auto tray = create_item(small_menu());
  ASSERT_TRUE(tray);
  with_loop([&] {
    FakeHost host(tray->bus_name());
    const auto r = rows(host.layout().second);
    // Events other than clicked perform nothing and log nothing.
    host.click(r[3].id, "hovered");
    host.click(r[3].id, "opened");
    host.click(r[4].id);  // disabled 测试
    host.click(r[2].id);  // separator
    // The first click to arrive is 1004 and nothing follows it, so none of the four events before
    // it ran an action.
    host.click(r[6].id);  // 退出: the first action that runs
    const auto click = next_click();
    ASSERT_TRUE(click.has_value());
    EXPECT_EQ(click->tag, 1004);
    EXPECT_TRUE(clicks_.try_recv().empty());
  });
  EXPECT_TRUE(logs.contains("WARN tarn::platform::macos: 点击的托盘菜单项「测试」当前不可用，未执行任何操作"))
      << logs.joined();
  EXPECT_TRUE(logs.contains("点击的托盘菜单项「」不是可执行的菜单项，未执行任何操作")) << logs.joined();
  // There are exactly two clicked-item messages, for the disabled item and the separator; hovered
  // and opened log none.
  EXPECT_EQ(logs.count("点击的托盘菜单项"), 2u) << "the other events are no clicks";
}

TEST_F(StatusItemTest, BadRequestsGetErrorsAndChangeNothing) {
  auto tray = create_item(small_menu());
  ASSERT_TRUE(tray);
  with_loop([&] {
    FakeHost host(tray->bus_name());
    const auto before = host.layout();
    // An id the menu never served is refused with a D-Bus error for clicks, layouts and
    // AboutToShow alike.
    EXPECT_THROW(host.click(987654), sdbus::Error);
    EXPECT_THROW(host.layout(987654), sdbus::Error);
    EXPECT_THROW(host.about_to_show(987654), sdbus::Error);
    // Event called with too few arguments is rejected too.
    EXPECT_THROW(host.menu().callMethod("Event").onInterface(DBUSMENU_INTERFACE).withArguments(std::string("clicked")),
                 sdbus::Error);
    EXPECT_THROW(host.menu()
                     .callMethod("GetProperty")
                     .onInterface(DBUSMENU_INTERFACE)
                     .withArguments(rows(before.second)[0].id, std::string("no-such-property")),
                 sdbus::Error);
    // AboutToShow on the root succeeds and answers false.
    EXPECT_FALSE(host.about_to_show(0));
    const auto after = host.layout();
    // After every rejected call the revision and row count are unchanged, and no action ran.
    EXPECT_EQ(after.first, before.first);
    EXPECT_EQ(rows(after.second).size(), rows(before.second).size());
    EXPECT_TRUE(clicks_.try_recv().empty());
  });
}

TEST_F(StatusItemTest, ARebuildIsSignalledAndReadBack) {
  auto menu = small_menu();
  auto tray = create_item(menu);
  ASSERT_TRUE(tray);
  with_loop([&] {
    FakeHost host(tray->bus_name());
    const auto first = host.layout();
    // The rebuild runs as a main-thread block while the worker waits for the layout-updated
    // signal.
    main_queue::post([&] {
      menu->remove_all_items();
      menu->add_item(item("新的配置", 2000));
      menu->add_item(MenuItem::separator());
      menu->add_item(item("退出", 1004));
    });
    const auto update = host.next_layout_update();
    ASSERT_TRUE(update.has_value());
    // The signalled revision is higher than the first and equal to what the next layout reports.
    EXPECT_GT(*update, first.first);
    const auto second = host.layout();
    EXPECT_EQ(second.first, *update);
    const auto r = rows(second.second);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].label, "新的配置");
    // Retitling an item is a change too.
    main_queue::post([&] { menu->items()[0]->set_title("改名"); });
    const auto retitled = host.next_layout_update();
    ASSERT_TRUE(retitled.has_value());
    EXPECT_EQ(rows(host.layout().second)[0].label, "改名");
  });
}

// The host may show a layout it read before the menu was rebuilt, and click on it: the click
// names an item, and that item performs wherever it stands now; one that left the menu is named in
// a WARN. Only an id the item never served is refused.
TEST_F(StatusItemTest, AClickOnALayoutReadBeforeARebuildPerformsItsItemOrNamesOneThatLeftTheMenu) {
  testing::LogCapture logs;
  auto menu = small_menu();
  // These are copies of the shared pointers, kept so the rebuild can reuse the same item objects.
  const std::vector<std::shared_ptr<MenuItem>> before = menu->items();
  auto tray = create_item(menu);
  ASSERT_TRUE(tray);
  with_loop([&] {
    FakeHost host(tray->bus_name());
    const auto old_rows = rows(host.layout().second);
    ASSERT_EQ(old_rows[1].label, "智谱 GLM");
    // The rebuild: "智谱 GLM" moves to the top, "Profile_A" leaves the menu, a new item comes in.
    main_queue::post([&] {
      menu->remove_all_items();
      menu->add_item(before[1]);
      menu->add_item(item("新的配置", 2002));
      for (std::size_t i = 2; i < before.size(); ++i) menu->add_item(before[i]);
    });
    // Waits for the rebuild to be signalled before clicking on the stale ids.
    ASSERT_TRUE(host.next_layout_update().has_value());

    // Ids follow the item, not its row: this stale id still names the item of tag 2001, now first
    // in the menu.
    host.click(old_rows[1].id);  // 智谱 GLM, from the old layout
    const auto moved = next_click();
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->tag, 2001);
    // This item has left the menu: the click performs nothing and logs one WARN naming it.
    host.click(old_rows[0].id);  // Profile_A, gone from the menu
    host.click(old_rows[3].id);  // 配置..., where it stood before
    const auto fixed = next_click();
    ASSERT_TRUE(fixed.has_value());
    EXPECT_EQ(fixed->tag, 1001);
    // Only 2001 and 1001 ran.
    EXPECT_TRUE(clicks_.try_recv().empty());
    // A retired item is still described to a host that asks.
    EXPECT_EQ(testing::rows(host.layout(old_rows[0].id, 0).second).size(), 0u);
    EXPECT_THROW(host.click(987654), sdbus::Error) << "an id never served";
  });
  EXPECT_EQ(logs.count("WARN tarn::platform::macos: 点击的托盘菜单项「Profile_A」已不在菜单中，未执行任何操作"), 1u)
      << logs.joined();
}

TEST_F(StatusItemTest, RegistersWithAWatcherThatAppearsLater) {
  auto tray = create_item(small_menu());
  ASSERT_TRUE(tray);
  with_loop([&] {
    // No watcher exists yet, so the item is not registered.
    EXPECT_FALSE(tray->registered());
    {
      FakeWatcher late;
      // Destroying this watcher at the block's end makes the item register again with the next
      // one.
      EXPECT_EQ(late.next_registration(), tray->bus_name());
    }
    // The watcher went away and a new one starts: the item registers again.
    FakeWatcher again;
    EXPECT_EQ(again.next_registration(), tray->bus_name());
  });
}

TEST_F(StatusItemTest, ABusThreadThatCannotStartFailsTheCreationAndLeavesNothingOnTheBus) {
  {
    testing::ThreadsCannotStart refused;
    ASSERT_TRUE(refused.ok());
    auto s = StatusItem::create(small_menu());
    ASSERT_FALSE(s);
    // The failure comes back as an error carrying the system's message for EAGAIN.
    EXPECT_EQ(s.error().message(), "无法启动会话总线线程: Resource temporarily unavailable");
  }
  // A separate connection lists every name on the private bus; none may be a status item's, so the
  // failed creation left no name behind.
  auto peer = sdbus::createSessionBusConnection();
  auto dbus = sdbus::createProxy(*peer, "org.freedesktop.DBus", "/org/freedesktop/DBus");
  std::vector<std::string> names;
  dbus->callMethod("ListNames").onInterface("org.freedesktop.DBus").storeResultsTo(names);
  for (const auto& n : names) EXPECT_EQ(n.find("org.kde.StatusNotifierItem-"), std::string::npos) << n;
}

TEST_F(StatusItemTest, TheBusGoingAwayEndsOnlyTheBusThread) {
  testing::LogCapture logs;
  auto tray = create_item(small_menu());
  ASSERT_TRUE(tray);
  bool bus_thread_ended = false;
  bool block_ran = false;
  with_loop([&] {
    // Killing the daemon breaks the item's connection; the bus thread must log the break and end
    // within WAIT.
    bus_.stop();
    bus_thread_ended = logs.wait_for("会话总线连接已断开", WAIT);
    // The main thread goes on as before.
    main_queue::sync([&] {
      tray->menu()->add_item(item("之后", 3000));
      block_ran = true;
    });
  });
  EXPECT_TRUE(bus_thread_ended);
  EXPECT_TRUE(block_ran);
  // The item is destroyed after the loop has stopped and the bus is gone.
  tray.reset();
}

TEST_F(StatusItemTest, CreationOffTheMainThreadFails) {
  std::string message;
  std::thread([&] {
    auto r = StatusItem::create(Menu::create());
    message = r ? "created" : r.error().message();
  }).join();
  // Created on a worker thread, the item is refused with this message.
  EXPECT_EQ(message, "必须在主线程创建托盘");
}

TEST_F(StatusItemTest, ARefusedBusNameIsAnError) {
  // Items are numbered in the order they are made: the squatter takes the number after this one's.
  std::string taken = create_item(Menu::create())->bus_name();
  const auto dash = taken.rfind('-');
  // For example, a name ending in -3 becomes one ending in -4, the number the next item will take.
  taken = taken.substr(0, dash + 1) + std::to_string(std::stoi(taken.substr(dash + 1)) + 1);
  auto squatter = sdbus::createSessionBusConnection();
  // Another connection owns the name first, so the item's request for it is refused.
  squatter->requestName(taken);
  auto r = StatusItem::create(Menu::create());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("无法申请总线名称 org.kde.StatusNotifierItem-")) << r.error().message();
}

TEST(StatusItemWithoutBus, NoSessionBusIsAnError) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vesk-test-bus", 1);
  // The address names a socket that does not exist, so connecting fails; no fixture bus runs here.
  auto r = StatusItem::create(Menu::create());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("无法连接会话总线")) << r.error().message();
}

TEST(DbusmenuLabel, DoublesLiteralUnderscores) {
  // Each underscore becomes two; other characters, multibyte ones included, pass through
  // unchanged.
  EXPECT_EQ(dbusmenu_label("a_b__c"), "a__b____c");
  EXPECT_EQ(dbusmenu_label("配置..."), "配置...");
}

}  // namespace
}  // namespace vesk::platform
