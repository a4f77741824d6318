// The status item: the program's place in the tray. It exports a StatusNotifierItem on the session
// bus (bus name org.kde.StatusNotifierItem-{pid}-{n}, object /StatusNotifierItem) with the "vesk"
// title image as IconPixmap, and its Menu as a com.canonical.dbusmenu object (/MenuBar). It
// registers with org.kde.StatusNotifierWatcher, and again whenever a watcher (re)appears.
//
// Threads: the bus connection is served by a thread of its own. Read-only queries (GetLayout,
// properties) read an immutable snapshot of the menu that the main thread publishes after every
// change (and then signals LayoutUpdated); a "clicked" event becomes a main-queue block that
// performs the item's action on the main thread with the item as sender. Nothing the host sends
// touches the live menu from the bus thread.
//
// An item is named on the bus by its id (MenuItem::id), which it keeps for its life. A host may
// click an item of a layout it read before a rebuild: every id the item ever published is
// answered, and its click performs that item while the item is still in the menu (and enabled);
// otherwise a WARN names what was clicked. The bus refuses only ids it never served.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/error.h"
#include "platform/menu.h"

namespace vesk::platform {

inline constexpr const char* STATUS_ITEM_PATH = "/StatusNotifierItem";
inline constexpr const char* STATUS_MENU_PATH = "/MenuBar";
inline constexpr const char* STATUS_ITEM_INTERFACE = "org.kde.StatusNotifierItem";
inline constexpr const char* STATUS_WATCHER_NAME = "org.kde.StatusNotifierWatcher";
inline constexpr const char* STATUS_WATCHER_PATH = "/StatusNotifierWatcher";
inline constexpr const char* DBUSMENU_INTERFACE = "com.canonical.dbusmenu";

struct StatusItemOptions {
  // Called on the bus thread each time a watcher has accepted the item (tests, benchmarks).
  std::function<void()> on_registered;
};

class StatusItem {
 public:
  // Main thread only: elsewhere the error "必须在主线程创建托盘". No session bus, a refused bus
  // name or a failed export are errors too; nothing stays on the bus then.
  [[nodiscard]] static Result<std::unique_ptr<StatusItem>> create(std::shared_ptr<Menu> menu,
                                                                  StatusItemOptions options = {});
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  [[nodiscard]] const std::string& bus_name() const;
  [[nodiscard]] const std::shared_ptr<Menu>& menu() const;
  // Whether the current watcher has accepted the item.
  [[nodiscard]] bool registered() const;
  // The layout revision last published.
  [[nodiscard]] std::uint32_t revision() const;
  // Publishes the menu now instead of in the next turn of the loop (main thread).
  void publish_now();
  // For the process's last moments (main thread): stops serving the bus and writes out what the
  // connection still holds, the answer to a click included, taking at most `limit`.
  void flush(std::chrono::milliseconds limit);

  struct Impl;

 private:
  explicit StatusItem(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// A label as dbusmenu shows it: a literal underscore is doubled (a single one marks a mnemonic).
[[nodiscard]] std::string dbusmenu_label(std::string_view title);

}  // namespace vesk::platform
