/*
 * Runs the process-wide Application: it finds menu items for key presses and tracks the desktop's
 * light or dark preference through the freedesktop portal on the session bus. watch_appearance
 * acts once. It subscribes to SettingChanged, starts the bus thread, then asks for the current
 * value asynchronously. Every outcome, each failure included, ends in appearance_received, which
 * stores the flag, wakes the event loop and calls the listener; failures report light. Menu lookup
 * walks the main menu depth first and performs the first match.
 */
#include "platform/application.h"

#include <optional>

#include <sdbus-c++/sdbus-c++.h>
#include <unistd.h>

#include "core/log.h"
#include "platform/bus_thread.h"
#include "platform/wake.h"

namespace vesk::platform {
namespace {

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SETTINGS_INTERFACE = "org.freedesktop.portal.Settings";
constexpr const char* APPEARANCE_NAMESPACE = "org.freedesktop.appearance";
constexpr const char* COLOR_SCHEME_KEY = "color-scheme";
constexpr std::uint32_t PREFER_DARK = 1;

// Read answers a variant inside a variant (the portal's first interface version); the change
// signal carries one level. Both are unwrapped.
std::optional<std::uint32_t> color_scheme(const sdbus::Variant& value) {
  sdbus::Variant current = value;
  // At most three levels are unwrapped. Variant(Variant(uint32 1)) gives 1 at the second level;
  // any other content, or deeper nesting, gives nullopt.
  for (int level = 0; level < 3; ++level) {
    if (current.containsValueOfType<std::uint32_t>()) return current.get<std::uint32_t>();
    if (!current.containsValueOfType<sdbus::Variant>()) break;
    current = current.get<sdbus::Variant>();
  }
  return std::nullopt;
}

// The enabled item with the key equivalent in the menu or its submenus.
std::shared_ptr<MenuItem> find_key_equivalent(const Menu& menu, const KeyboardInput& key) {
  // The search goes in menu order, depth first, and the first match wins. An item with a submenu
  // is searched but never matched itself, and a disabled item's submenu is skipped whole.
  for (const auto& item : menu.items()) {
    if (item->is_separator() || !item->enabled()) continue;
    if (const auto& sub = item->submenu()) {
      if (auto found = find_key_equivalent(*sub, key)) return found;
      continue;
    }
    if (matches_key_equivalent(key.logical_key, key.modifiers, item->key_equivalent(),
                               item->key_equivalent_modifier_mask())) {
      return item;
    }
  }
  return nullptr;
}

}  // namespace

struct Application::Portal {
  std::unique_ptr<sdbus::IConnection> connection;
  std::unique_ptr<sdbus::IProxy> settings;
  BusThread bus_thread;  // stops first
};

Application& Application::shared() {
  static Application* app = new Application();  // never destroyed: bus callbacks may outlive main
  return *app;
}

// _exit ends the process at once with status 0, so no static destructors or atexit handlers run.
void Application::terminate() { ::_exit(0); }

std::shared_ptr<MenuItem> Application::menu_item_for_key(const KeyboardInput& key) const {
  // Releases and auto-repeats never resolve to an item, so holding a shortcut acts once.
  if (!key.pressed || key.repeat) return nullptr;
  if (!main_menu_) return nullptr;
  return find_key_equivalent(*main_menu_, key);
}

bool Application::perform_key_equivalent(const KeyboardInput& key) {
  auto item = menu_item_for_key(key);
  if (!item) return false;
  item->perform_action();
  return true;
}

std::string Application::effective_appearance_name() const {
  return dark_appearance() ? APPEARANCE_DARK : APPEARANCE_LIGHT;
}

void Application::set_appearance_listener(std::function<void()> listener) {
  // An empty function clears the listener. It is kept behind a shared pointer so that
  // appearance_received can take its own copy and call it while another thread replaces it.
  listener_.store(listener ? std::make_shared<const std::function<void()>>(std::move(listener)) : nullptr);
}

void Application::appearance_received(bool dark) {
  // The flag is stored before the wake, so the loop turn that the wake triggers reads the new
  // value.
  dark_.store(dark, std::memory_order_release);
  // A window that is open follows at its next frame, which the loop then draws.
  wake_event_loop();
  if (auto l = listener_.load()) (*l)();
}

void Application::watch_appearance() {
  // A second call returns at once, even when the first fell back to light, so setup is never
  // retried.
  if (watching_.exchange(true)) return;
  auto portal = std::make_unique<Portal>();
  try {
    portal->connection = sdbus::createSessionBusConnection();
    portal->settings = sdbus::createProxy(*portal->connection, PORTAL_NAME, PORTAL_PATH);
    // The signal is subscribed before the read is sent, so a change made while the read is in
    // flight is not lost.
    portal->settings->uponSignal("SettingChanged")
        .onInterface(SETTINGS_INTERFACE)
        .call([this](const std::string& ns, const std::string& key, const sdbus::Variant& value) {
          try {
            if (ns != APPEARANCE_NAMESPACE || key != COLOR_SCHEME_KEY) return;
            // nullopt never equals PREFER_DARK, so an unreadable value counts as light.
            appearance_received(color_scheme(value) == PREFER_DARK);
          } catch (const std::exception& e) {
            log::debug(log::target::platform, "无法解析系统外观设置: {}", e.what());
          }
        });
    portal->settings->finishRegistration();
    if (auto started = portal->bus_thread.start(*portal->connection); !started) {
      log::debug(log::target::platform, "系统外观设置不可用，使用浅色外观: {}", started.error().message());
      // Destroying the portal here takes the proxy and connection with it; portal_ is left
      // untouched.
      portal.reset();
      appearance_received(false);
      return;
    }
    portal->settings->callMethodAsync("Read")
        .onInterface(SETTINGS_INTERFACE)
        .withArguments(std::string(APPEARANCE_NAMESPACE), std::string(COLOR_SCHEME_KEY))
        .uponReplyInvoke([this](const sdbus::Error* error, const sdbus::Variant& value) {
          try {
            if (error != nullptr) {
              log::debug(log::target::platform, "系统外观设置不可用，使用浅色外观: {}", error->getMessage());
              appearance_received(false);
              return;
            }
            appearance_received(color_scheme(value) == PREFER_DARK);
          } catch (const std::exception& e) {
            log::debug(log::target::platform, "无法解析系统外观设置: {}", e.what());
            appearance_received(false);
          }
        });
  } catch (const sdbus::Error& e) {
    log::debug(log::target::platform, "系统外观设置不可用，使用浅色外观: {}", e.getMessage());
    portal.reset();
    appearance_received(false);
    return;
  }
  // This is reached only once the thread has started and the read has been sent; ownership of the
  // portal then passes to portal_.
  portal_ = portal.release();
}

}  // namespace vesk::platform
