// The application object: the activation policy (recorded only: a Linux desktop has no
// per-program dock icon to hide), the main menu and the services menu (held for the application menu),
// terminate, and the effective appearance, which follows the freedesktop settings portal's
// org.freedesktop.appearance color-scheme (1 = dark): read once when watching starts and then
// followed through the portal's SettingChanged signal on a bus thread of its own, which wakes the
// event loop at each change. Without a portal (or a session bus) the appearance is light.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/keys.h"
#include "platform/menu.h"

namespace vesk::platform {

enum class ActivationPolicy : std::uint8_t { Regular = 0, Accessory = 1, Prohibited = 2 };

inline constexpr const char* APPEARANCE_DARK = "NSAppearanceNameDarkAqua";
inline constexpr const char* APPEARANCE_LIGHT = "NSAppearanceNameAqua";

class Application {
 public:
  // The one application object of the process.
  [[nodiscard]] static Application& shared();

  void set_activation_policy(ActivationPolicy policy) { policy_ = policy; }
  [[nodiscard]] ActivationPolicy activation_policy() const { return policy_; }

  void set_main_menu(std::shared_ptr<Menu> menu) { main_menu_ = std::move(menu); }
  [[nodiscard]] const std::shared_ptr<Menu>& main_menu() const { return main_menu_; }
  void set_services_menu(std::shared_ptr<Menu> menu) { services_menu_ = std::move(menu); }
  [[nodiscard]] const std::shared_ptr<Menu>& services_menu() const { return services_menu_; }

  // The enabled item of the main menu (or its submenus) whose key equivalent the press matches
  // (repeats and releases match nothing).
  [[nodiscard]] std::shared_ptr<MenuItem> menu_item_for_key(const KeyboardInput& key) const;
  // Performs that item's action. True when the press was a key equivalent of the main menu: the
  // window then keeps it from its own input.
  bool perform_key_equivalent(const KeyboardInput& key);

  // Ends the process at once with status 0: no destructors, no flushing, detached threads are not
  // torn down under static destructors.
  [[noreturn]] static void terminate();

  // Connects to the session bus, asks the portal for the colour scheme and follows its changes.
  // Once; later calls do nothing. Never fails: without portal the appearance stays light.
  void watch_appearance();
  // "NSAppearanceNameDarkAqua" or "NSAppearanceNameAqua". Any thread.
  [[nodiscard]] std::string effective_appearance_name() const;
  [[nodiscard]] bool dark_appearance() const { return dark_.load(std::memory_order_acquire); }
  // Called on the bus thread whenever the portal's answer or a change has been taken in
  // (tests and diagnostics).
  void set_appearance_listener(std::function<void()> listener);

  struct Portal;

 private:
  Application() = default;
  void appearance_received(bool dark);

  ActivationPolicy policy_ = ActivationPolicy::Regular;
  std::shared_ptr<Menu> main_menu_;
  std::shared_ptr<Menu> services_menu_;
  std::atomic<bool> dark_{false};
  std::atomic<bool> watching_{false};
  std::atomic<std::shared_ptr<const std::function<void()>>> listener_;
  Portal* portal_ = nullptr;  // lives for the rest of the process once watching starts
};

}  // namespace vesk::platform
