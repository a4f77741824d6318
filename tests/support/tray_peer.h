// The other side of the tray protocol, for tests: a StatusNotifierWatcher that records
// registrations, and a host that reads the exported menu and sends it events. Each runs on a bus
// connection of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "core/channel.h"
#include "platform/status_item.h"

namespace vesk::testing {

using MenuProps = std::map<std::string, sdbus::Variant>;
using MenuLayout = sdbus::Struct<std::int32_t, MenuProps, std::vector<sdbus::Variant>>;
inline constexpr std::chrono::seconds PEER_WAIT{10};

class FakeWatcher {
 public:
  FakeWatcher() {
    auto [tx, rx] = channel<std::string>();
    registrations_ = std::move(rx);
    connection_ = sdbus::createSessionBusConnection();
    object_ = sdbus::createObject(*connection_, platform::STATUS_WATCHER_PATH);
    object_->registerMethod("RegisterStatusNotifierItem")
        .onInterface(platform::STATUS_WATCHER_NAME)
        .implementedAs([tx = std::move(tx)](const std::string& service) { tx.send(service); });
    object_->finishRegistration();
    connection_->requestName(platform::STATUS_WATCHER_NAME);
    connection_->enterEventLoopAsync();
  }
  ~FakeWatcher() {
    connection_->leaveEventLoop();
    object_.reset();
  }
  std::optional<std::string> next_registration(std::chrono::seconds wait = PEER_WAIT) {
    auto r = registrations_.recv_timeout(wait);
    if (!r) return std::nullopt;
    return *r;
  }

 private:
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IObject> object_;
  Receiver<std::string> registrations_;
};

class FakeHost {
 public:
  explicit FakeHost(const std::string& service) {
    auto [tx, rx] = channel<std::uint32_t>();
    layout_updates_ = std::move(rx);
    connection_ = sdbus::createSessionBusConnection();
    menu_ = sdbus::createProxy(*connection_, service, platform::STATUS_MENU_PATH);
    menu_->uponSignal("LayoutUpdated")
        .onInterface(platform::DBUSMENU_INTERFACE)
        .call([tx = std::move(tx)](std::uint32_t revision, std::int32_t) { tx.send(revision); });
    menu_->finishRegistration();
    item_ = sdbus::createProxy(*connection_, service, platform::STATUS_ITEM_PATH);
    connection_->enterEventLoopAsync();
  }
  ~FakeHost() {
    connection_->leaveEventLoop();
    menu_.reset();
    item_.reset();
  }

  std::pair<std::uint32_t, MenuLayout> layout(std::int32_t parent = 0, std::int32_t depth = -1) {
    std::uint32_t revision = 0;
    MenuLayout layout;
    menu_->callMethod("GetLayout")
        .onInterface(platform::DBUSMENU_INTERFACE)
        .withArguments(parent, depth, std::vector<std::string>{})
        .storeResultsTo(revision, layout);
    return {revision, layout};
  }
  void click(std::int32_t id, const std::string& event = "clicked") {
    menu_->callMethod("Event")
        .onInterface(platform::DBUSMENU_INTERFACE)
        .withArguments(id, event, sdbus::Variant(std::int32_t{0}), std::uint32_t{0});
  }
  bool about_to_show(std::int32_t id) {
    bool update = true;
    menu_->callMethod("AboutToShow").onInterface(platform::DBUSMENU_INTERFACE).withArguments(id).storeResultsTo(update);
    return update;
  }
  sdbus::Variant item_property(const std::string& name) {
    return item_->getProperty(name).onInterface(platform::STATUS_ITEM_INTERFACE);
  }
  sdbus::Variant menu_property(const std::string& name) {
    return menu_->getProperty(name).onInterface(platform::DBUSMENU_INTERFACE);
  }
  sdbus::IProxy& menu() { return *menu_; }
  std::optional<std::uint32_t> next_layout_update(std::chrono::seconds wait = PEER_WAIT) {
    auto r = layout_updates_.recv_timeout(wait);
    if (!r) return std::nullopt;
    return *r;
  }

 private:
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IProxy> menu_;
  std::unique_ptr<sdbus::IProxy> item_;
  Receiver<std::uint32_t> layout_updates_;
};

// One exported item as the host reads it.
struct MenuRow {
  std::string type;
  std::string label;
  bool enabled = true;
  std::optional<std::int32_t> toggle_state;
  std::int32_t id = 0;
};

inline std::vector<MenuRow> rows(const MenuLayout& root) {
  std::vector<MenuRow> out;
  for (const auto& child : root.get<2>()) {
    const auto node = child.get<MenuLayout>();
    const auto& p = node.get<1>();
    MenuRow r;
    r.id = node.get<0>();
    r.type = p.count("type") ? p.at("type").get<std::string>() : "standard";
    if (p.count("label")) r.label = p.at("label").get<std::string>();
    if (p.count("enabled")) r.enabled = p.at("enabled").get<bool>();
    if (p.count("toggle-state")) r.toggle_state = p.at("toggle-state").get<std::int32_t>();
    out.push_back(r);
  }
  return out;
}

}  // namespace vesk::testing
