#include "platform/status_item.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <poll.h>
#include <sdbus-c++/sdbus-c++.h>
#include <unistd.h>

#include "core/log.h"
#include "platform/bus_thread.h"
#include "platform/event_loop.h"
#include "platform/main_queue.h"
#include "platform/main_thread.h"
#include "platform/text_icon.h"

namespace vesk::platform {
namespace {

constexpr const char* INVALID_ARGS = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char* FAILED = "org.freedesktop.DBus.Error.Failed";
constexpr const char* SERVICE_UNKNOWN = "org.freedesktop.DBus.Error.ServiceUnknown";
constexpr const char* NAME_HAS_NO_OWNER = "org.freedesktop.DBus.Error.NameHasNoOwner";

// Heights of the title image offered to the host (panels of 16 to 48 pixels, 1x and 2x).
const std::vector<int> ICON_HEIGHTS{16, 22, 32, 44};

std::atomic<int> g_item_counter{0};

using Props = std::map<std::string, sdbus::Variant>;
using Layout = sdbus::Struct<std::int32_t, Props, std::vector<sdbus::Variant>>;
using IconPixmaps = std::vector<sdbus::Struct<std::int32_t, std::int32_t, std::vector<std::uint8_t>>>;
using ToolTip = sdbus::Struct<std::string, IconPixmaps, std::string, std::string>;
using EventArgs = sdbus::Struct<std::int32_t, std::string, sdbus::Variant, std::uint32_t>;

// An immutable picture of the menu for the bus thread: plain data, and the items only as weak
// references, which the bus thread copies but never follows.
struct Snapshot {
  struct Node {
    std::int32_t id = 0;
    std::string label;
    bool separator = false;
    bool enabled = true;
    std::optional<bool> toggle;  // present for an item with a state
    bool has_submenu = false;
    std::vector<std::size_t> children;
  };
  // An item as it was last published: a host may still hold a layout with it, and click it.
  struct Served {
    Node node;
    std::string title;
    std::weak_ptr<MenuItem> item;
  };
  using ServedItems = std::unordered_map<std::int32_t, Served>;

  std::uint32_t revision = 0;
  std::vector<Node> nodes;  // nodes[0] is the root (id 0)
  std::unordered_map<std::int32_t, std::size_t> index;
  // Every item published during the item's life, by id, this layout's included.
  std::shared_ptr<const ServedItems> served;

  // A node of this layout.
  [[nodiscard]] const Node* find(std::int32_t id) const {
    auto it = index.find(id);
    return it == index.end() ? nullptr : &nodes[it->second];
  }
  // An item of this layout or of an earlier one, as it was last published: what a host that
  // names its id means. None for an id never served.
  [[nodiscard]] const Served* served_item(std::int32_t id) const {
    auto it = served->find(id);
    return it == served->end() ? nullptr : &it->second;
  }
  // The node a host asks about: of this layout, else as it was last published.
  [[nodiscard]] const Node* node(std::int32_t id) const {
    if (const Node* n = find(id)) return n;
    const Served* s = served_item(id);
    return s != nullptr ? &s->node : nullptr;
  }
};

void add_children(Snapshot& s, std::size_t parent, const Menu& menu, int depth, Snapshot::ServedItems& served) {
  for (const auto& item : menu.items()) {
    Snapshot::Node n;
    n.id = item->id();
    n.label = dbusmenu_label(item->title());
    n.separator = item->is_separator();
    n.enabled = item->enabled();
    if (item->has_state()) n.toggle = item->state_on();
    n.has_submenu = item->submenu() != nullptr;
    served[n.id] = Snapshot::Served{n, item->title(), item};
    const std::size_t at = s.nodes.size();
    s.index.emplace(n.id, at);
    s.nodes.push_back(std::move(n));
    s.nodes[parent].children.push_back(at);
    // A submenu that holds one of its ancestors would never end; such a loop is cut.
    if (item->submenu() && depth < 32) add_children(s, at, *item->submenu(), depth + 1, served);
  }
}

// The menu as it is now; `served` (main thread) gains its items and is shared with the picture.
std::shared_ptr<const Snapshot> take_snapshot(const Menu& menu, std::uint32_t revision, Snapshot::ServedItems& served) {
  auto s = std::make_shared<Snapshot>();
  s->revision = revision;
  s->nodes.emplace_back();
  s->index.emplace(0, 0);
  add_children(*s, 0, menu, 0, served);
  // A retired item keeps only what a host may ask of it: no children.
  for (auto& [id, item] : served) {
    if (s->find(id) == nullptr) item.node.children.clear();
  }
  s->served = std::make_shared<const Snapshot::ServedItems>(served);
  return s;
}

// Whether `item` is in `root` now, directly or in one of its submenus.
bool in_menu(const MenuItem& item, const Menu& root) {
  auto menu = item.menu();
  for (int depth = 0; menu && depth <= 32; ++depth) {
    if (menu.get() == &root) return true;
    auto holder = menu->supermenu_item();
    if (!holder) return false;
    menu = holder->menu();
  }
  return false;
}

Props node_properties(const Snapshot::Node& n, const std::vector<std::string>& wanted) {
  Props all;
  if (n.id == 0) {
    all["children-display"] = sdbus::Variant(std::string("submenu"));
  } else if (n.separator) {
    all["type"] = sdbus::Variant(std::string("separator"));
    all["visible"] = sdbus::Variant(true);
  } else {
    all["type"] = sdbus::Variant(std::string("standard"));
    all["label"] = sdbus::Variant(n.label);
    all["enabled"] = sdbus::Variant(n.enabled);
    all["visible"] = sdbus::Variant(true);
    if (n.toggle) {
      all["toggle-type"] = sdbus::Variant(std::string("checkmark"));
      all["toggle-state"] = sdbus::Variant(static_cast<std::int32_t>(*n.toggle ? 1 : 0));
    }
    if (n.has_submenu) all["children-display"] = sdbus::Variant(std::string("submenu"));
  }
  if (wanted.empty()) return all;
  Props some;
  for (const auto& name : wanted) {
    auto it = all.find(name);
    if (it != all.end()) some.emplace(it->first, it->second);
  }
  return some;
}

Layout node_layout(const Snapshot& s, const Snapshot::Node& n, int depth, const std::vector<std::string>& wanted) {
  std::vector<sdbus::Variant> children;
  if (depth != 0) {
    for (std::size_t c : n.children) children.emplace_back(node_layout(s, s.nodes[c], depth - 1, wanted));
  }
  return Layout(n.id, node_properties(n, wanted), std::move(children));
}

IconPixmaps to_icon_pixmaps(const std::vector<Pixmap>& pixmaps) {
  IconPixmaps out;
  for (const auto& p : pixmaps) out.emplace_back(p.width, p.height, p.argb);
  return out;
}

[[noreturn]] void unknown_id(std::int32_t id) {
  throw sdbus::Error(INVALID_ARGS, fmt::format("unknown menu item id {}", id));
}

// Every callback from the bus thread goes through this: an sdbus error becomes the reply, any
// other exception a generic failure; none reaches the C library.
template <class F>
auto guarded(F&& f) {
  try {
    return f();
  } catch (const sdbus::Error&) {
    throw;
  } catch (const std::exception& e) {
    throw sdbus::Error(FAILED, e.what());
  } catch (...) {
    throw sdbus::Error(FAILED, "unknown failure");
  }
}

}  // namespace

std::string dbusmenu_label(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (char c : title) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

struct StatusItem::Impl : std::enable_shared_from_this<StatusItem::Impl> {
  std::string bus_name;
  std::shared_ptr<Menu> menu;
  StatusItemOptions options;
  IconPixmaps icons;

  std::unique_ptr<sdbus::IConnection> connection;
  BusThread bus_thread;
  std::unique_ptr<sdbus::IObject> item_object;
  std::unique_ptr<sdbus::IObject> menu_object;
  std::unique_ptr<sdbus::IProxy> watcher;
  sdbus::Slot watcher_match;

  std::atomic<std::shared_ptr<const Snapshot>> snapshot;
  std::atomic<bool> is_registered{false};
  // Main thread.
  std::uint32_t revision = 0;
  bool publish_scheduled = false;
  Snapshot::ServedItems served;

  ~Impl() { shutdown(); }

  void shutdown() {
    if (menu) menu->set_change_handler(nullptr);
    bus_thread.stop();
    watcher_match.reset();
    watcher.reset();
    menu_object.reset();
    item_object.reset();
    connection.reset();
  }

  // ---- main thread ----

  void schedule_publish() {
    if (publish_scheduled) return;
    publish_scheduled = true;
    main_queue::post([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->publish();
    });
  }

  void publish() {
    publish_scheduled = false;
    snapshot.store(take_snapshot(*menu, ++revision, served));
    try {
      menu_object->emitSignal("LayoutUpdated").onInterface(DBUSMENU_INTERFACE).withArguments(revision, std::int32_t{0});
    } catch (const sdbus::Error& e) {
      log::warn(log::target::platform, "托盘菜单更新信号发送失败: {}", e.getMessage());
    }
  }

  // A click the bus accepted for `clicked`, the item a published layout showed under its id. The
  // item performs while it is in the menu, enabled and a plain item; otherwise the log says why
  // nothing was done.
  void perform(const Snapshot::Served& clicked) {
    const auto item = clicked.item.lock();
    const char* why = nullptr;
    if (!item || !in_menu(*item, *menu)) why = "已不在菜单中";
    else if (item->is_separator() || item->submenu()) why = "不是可执行的菜单项";
    else if (!item->enabled()) why = "当前不可用";
    else if (!item->perform_action()) why = "没有可执行的操作";
    if (why != nullptr) {
      log::warn(log::target::platform, "点击的托盘菜单项「{}」{}，未执行任何操作", clicked.title, why);
    }
  }

  // ---- bus thread ----

  // Answers whether the id is one the item served; a "clicked" for it is queued for the main
  // thread with what was served under it.
  bool take_event(const Snapshot& s, std::int32_t id, const std::string& event) {
    const Snapshot::Served* served_item = s.served_item(id);
    if (served_item == nullptr) return false;
    if (event == "clicked") {
      main_queue::post([weak = weak_from_this(), clicked = *served_item] {
        if (auto self = weak.lock()) self->perform(clicked);
      });
    }
    return true;
  }

  void register_with_watcher() {
    is_registered.store(false);
    auto weak = weak_from_this();
    watcher->callMethodAsync("RegisterStatusNotifierItem")
        .onInterface(STATUS_WATCHER_NAME)
        .withArguments(bus_name)
        .uponReplyInvoke([weak](const sdbus::Error* error) {
          auto self = weak.lock();
          if (!self) return;
          try {
            self->registration_answered(error);
          } catch (...) {
          }
        });
  }

  void registration_answered(const sdbus::Error* error) {
    if (error == nullptr) {
      is_registered.store(true);
      log::debug(log::target::platform, "托盘图标已注册: {}", bus_name);
      if (options.on_registered) options.on_registered();
      return;
    }
    if (error->getName() == SERVICE_UNKNOWN || error->getName() == NAME_HAS_NO_OWNER) {
      // A desktop without a tray, or one whose tray is not up yet: registering follows once it is.
      log::warn(log::target::platform, "未找到系统托盘（StatusNotifierWatcher），托盘出现后图标会自动显示");
      return;
    }
    log::warn(log::target::platform, "托盘图标注册失败: {}", error->getMessage());
  }

  void watcher_owner_changed(sdbus::Message& message) {
    std::string name, old_owner, new_owner;
    message >> name >> old_owner >> new_owner;
    if (name != STATUS_WATCHER_NAME) return;
    if (new_owner.empty()) {
      is_registered.store(false);
      return;
    }
    log::debug(log::target::platform, "StatusNotifierWatcher 已出现，注册托盘图标");
    register_with_watcher();
  }

  std::shared_ptr<const Snapshot> current() const { return snapshot.load(); }

  void export_item() {
    auto& o = *item_object;
    const char* I = STATUS_ITEM_INTERFACE;
    o.registerProperty("Category").onInterface(I).withGetter([] { return std::string("ApplicationStatus"); });
    o.registerProperty("Id").onInterface(I).withGetter([] { return std::string("vesk"); });
    o.registerProperty("Title").onInterface(I).withGetter([] { return std::string("vesk"); });
    o.registerProperty("Status").onInterface(I).withGetter([] { return std::string("Active"); });
    o.registerProperty("IconName").onInterface(I).withGetter([] { return std::string(); });
    o.registerProperty("IconPixmap").onInterface(I).withGetter([this] { return icons; });
    o.registerProperty("ToolTip").onInterface(I).withGetter(
        [] { return ToolTip(std::string(), IconPixmaps{}, std::string("vesk"), std::string()); });
    o.registerProperty("ItemIsMenu").onInterface(I).withGetter([] { return true; });
    o.registerProperty("Menu").onInterface(I).withGetter([] { return sdbus::ObjectPath(STATUS_MENU_PATH); });
    o.registerProperty("XAyatanaLabel").onInterface(I).withGetter([] { return std::string("vesk"); });
    // The menu is the whole interaction: clicks and scrolls on the icon itself do nothing.
    o.registerMethod("Activate")
        .onInterface(I)
        .withInputParamNames("x", "y")
        .implementedAs([](std::int32_t, std::int32_t) {});
    o.registerMethod("SecondaryActivate")
        .onInterface(I)
        .withInputParamNames("x", "y")
        .implementedAs([](std::int32_t, std::int32_t) {});
    o.registerMethod("ContextMenu")
        .onInterface(I)
        .withInputParamNames("x", "y")
        .implementedAs([](std::int32_t, std::int32_t) {});
    o.registerMethod("Scroll")
        .onInterface(I)
        .withInputParamNames("delta", "orientation")
        .implementedAs([](std::int32_t, const std::string&) {});
    o.registerSignal("NewTitle").onInterface(I);
    o.registerSignal("NewIcon").onInterface(I);
    o.registerSignal("NewToolTip").onInterface(I);
    o.registerSignal("NewStatus").onInterface(I).withParameters<std::string>("status");
    o.finishRegistration();
  }

  void export_menu() {
    auto& o = *menu_object;
    const char* I = DBUSMENU_INTERFACE;
    o.registerProperty("Version").onInterface(I).withGetter([] { return std::uint32_t{3}; });
    o.registerProperty("TextDirection").onInterface(I).withGetter([] { return std::string("ltr"); });
    o.registerProperty("Status").onInterface(I).withGetter([] { return std::string("normal"); });
    o.registerProperty("IconThemePath").onInterface(I).withGetter([] { return std::vector<std::string>{}; });

    o.registerMethod("GetLayout")
        .onInterface(I)
        .withInputParamNames("parentId", "recursionDepth", "propertyNames")
        .withOutputParamNames("revision", "layout")
        .implementedAs([this](std::int32_t parent, std::int32_t depth, const std::vector<std::string>& names) {
          return guarded([&] {
            auto s = current();
            const auto* node = s->node(parent);
            if (node == nullptr) unknown_id(parent);
            return std::make_tuple(s->revision, node_layout(*s, *node, depth, names));
          });
        });
    o.registerMethod("GetGroupProperties")
        .onInterface(I)
        .withInputParamNames("ids", "propertyNames")
        .withOutputParamNames("properties")
        .implementedAs([this](const std::vector<std::int32_t>& ids, const std::vector<std::string>& names) {
          return guarded([&] {
            auto s = current();
            std::vector<sdbus::Struct<std::int32_t, Props>> out;
            if (ids.empty()) {
              for (const auto& n : s->nodes) out.emplace_back(n.id, node_properties(n, names));
            } else {
              for (std::int32_t id : ids) {
                if (const auto* n = s->node(id)) out.emplace_back(id, node_properties(*n, names));
              }
            }
            return out;
          });
        });
    o.registerMethod("GetProperty")
        .onInterface(I)
        .withInputParamNames("id", "name")
        .withOutputParamNames("value")
        .implementedAs([this](std::int32_t id, const std::string& name) {
          return guarded([&] {
            auto s = current();
            const auto* n = s->node(id);
            if (n == nullptr) unknown_id(id);
            auto props = node_properties(*n, {name});
            auto it = props.find(name);
            if (it == props.end()) throw sdbus::Error(INVALID_ARGS, fmt::format("no property {} on item {}", name, id));
            return it->second;
          });
        });
    // A click is answered before it is queued: the main thread may end the process for it ("退出"),
    // and the host must have its answer by then. Any id the item served is answered, also one of
    // a layout rebuilt since: the host may still show that one.
    o.registerMethod("Event")
        .onInterface(I)
        .withInputParamNames("id", "eventId", "data", "timestamp")
        .implementedAs([this](sdbus::Result<>&& result, std::int32_t id, const std::string& event,
                              const sdbus::Variant&, std::uint32_t) {
          guarded([&] {
            auto s = current();
            if (s->served_item(id) == nullptr) unknown_id(id);
            result.returnResults();
            take_event(*s, id, event);
          });
        });
    o.registerMethod("EventGroup")
        .onInterface(I)
        .withInputParamNames("events")
        .withOutputParamNames("idErrors")
        .implementedAs([this](sdbus::Result<std::vector<std::int32_t>>&& result, const std::vector<EventArgs>& events) {
          guarded([&] {
            auto s = current();
            std::vector<std::int32_t> not_found;
            for (const auto& e : events) {
              if (s->served_item(e.get<0>()) == nullptr) not_found.push_back(e.get<0>());
            }
            if (!events.empty() && not_found.size() == events.size()) unknown_id(not_found.front());
            result.returnResults(not_found);
            for (const auto& e : events) take_event(*s, e.get<0>(), e.get<1>());
          });
        });
    o.registerMethod("AboutToShow")
        .onInterface(I)
        .withInputParamNames("id")
        .withOutputParamNames("needUpdate")
        .implementedAs([this](std::int32_t id) {
          return guarded([&] {
            if (current()->node(id) == nullptr) unknown_id(id);
            // Opening the menu wakes the loop, so that a pass runs and the menu shows outside
            // changes of the files.
            main_queue::post([] {});
            return false;
          });
        });
    o.registerMethod("AboutToShowGroup")
        .onInterface(I)
        .withInputParamNames("ids")
        .withOutputParamNames("updatesNeeded", "idErrors")
        .implementedAs([this](const std::vector<std::int32_t>& ids) {
          return guarded([&] {
            auto s = current();
            std::vector<std::int32_t> errors;
            for (std::int32_t id : ids) {
              if (s->node(id) == nullptr) errors.push_back(id);
            }
            if (errors.size() < ids.size()) main_queue::post([] {});
            return std::make_tuple(std::vector<std::int32_t>{}, errors);
          });
        });
    o.registerSignal("LayoutUpdated").onInterface(I).withParameters<std::uint32_t, std::int32_t>("revision", "parent");
    o.registerSignal("ItemsPropertiesUpdated")
        .onInterface(I)
        .withParameters<std::vector<sdbus::Struct<std::int32_t, Props>>,
                        std::vector<sdbus::Struct<std::int32_t, std::vector<std::string>>>>("updatedProps",
                                                                                            "removedProps");
    o.registerSignal("ItemActivationRequested")
        .onInterface(I)
        .withParameters<std::int32_t, std::uint32_t>("id", "timestamp");
    o.finishRegistration();
  }
};

Result<std::unique_ptr<StatusItem>> StatusItem::create(std::shared_ptr<Menu> menu, StatusItemOptions options) {
  if (!is_main_thread()) return fail("必须在主线程创建托盘");
  if (!menu) menu = Menu::create();
  auto impl = std::make_shared<Impl>();
  impl->bus_name = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), g_item_counter.fetch_add(1) + 1);
  impl->menu = std::move(menu);
  impl->options = std::move(options);
  if (auto pixmaps = draw_text_icon("vesk", ICON_HEIGHTS)) {
    impl->icons = to_icon_pixmaps(*pixmaps);
  } else {
    log::warn(log::target::platform, "无法绘制托盘图标: {}", pixmaps.error().message());
  }
  impl->revision = 1;
  impl->snapshot.store(take_snapshot(*impl->menu, impl->revision, impl->served));

  try {
    impl->connection = sdbus::createSessionBusConnection();
  } catch (const sdbus::Error& e) {
    return fail(fmt::format("无法连接会话总线: {}", e.getMessage()));
  }
  try {
    impl->connection->requestName(impl->bus_name);
  } catch (const sdbus::Error& e) {
    impl->shutdown();
    return fail(fmt::format("无法申请总线名称 {}: {}", impl->bus_name, e.getMessage()));
  }
  try {
    impl->item_object = sdbus::createObject(*impl->connection, STATUS_ITEM_PATH);
    impl->export_item();
    impl->menu_object = sdbus::createObject(*impl->connection, STATUS_MENU_PATH);
    impl->export_menu();
    impl->watcher = sdbus::createProxy(*impl->connection, STATUS_WATCHER_NAME, STATUS_WATCHER_PATH);
    impl->watcher->finishRegistration();
    // Listen for a watcher before the first attempt, so that one appearing in between is seen.
    std::weak_ptr<Impl> weak = impl;
    impl->watcher_match = impl->connection->addMatch(
        fmt::format("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='{}'",
                    STATUS_WATCHER_NAME),
        [weak](sdbus::Message& message) {
          auto self = weak.lock();
          if (!self) return;
          try {
            self->watcher_owner_changed(message);
          } catch (const std::exception& e) {
            log::warn(log::target::platform, "无法处理 StatusNotifierWatcher 的变化: {}", e.what());
          }
        });
    if (auto started = impl->bus_thread.start(*impl->connection); !started) {
      impl->shutdown();
      return fail(started.error());
    }
    impl->register_with_watcher();
  } catch (const sdbus::Error& e) {
    impl->shutdown();
    return fail(fmt::format("无法导出托盘图标: {}", e.getMessage()));
  }
  std::weak_ptr<Impl> weak = impl;
  impl->menu->set_change_handler([weak] {
    if (auto self = weak.lock()) self->schedule_publish();
  });
  return std::unique_ptr<StatusItem>(new StatusItem(std::move(impl)));
}

StatusItem::~StatusItem() {
  if (impl_) impl_->shutdown();
}

const std::string& StatusItem::bus_name() const { return impl_->bus_name; }
const std::shared_ptr<Menu>& StatusItem::menu() const { return impl_->menu; }
bool StatusItem::registered() const { return impl_->is_registered.load(); }
std::uint32_t StatusItem::revision() const { return impl_->revision; }
void StatusItem::publish_now() { impl_->publish(); }

void StatusItem::flush(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  // The bus thread first finishes the call it serves; after that the connection is this thread's.
  if (!impl_->connection || !impl_->bus_thread.stop_by(deadline)) return;
  try {
    for (;;) {
      const auto poll_data = impl_->connection->getEventLoopPollData();
      if ((poll_data.events & POLLOUT) == 0) return;  // nothing left to write
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return;
      pollfd writable{poll_data.fd, POLLOUT, 0};
      if (::poll(&writable, 1, static_cast<int>(left)) < 0 && errno != EINTR) return;
      impl_->connection->processPendingRequest();
    }
  } catch (const sdbus::Error& e) {
    log::debug(log::target::platform, "托盘连接未能全部发送: {}", e.getMessage());
  }
}

}  // namespace vesk::platform
