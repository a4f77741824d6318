// The menu model behind the application menu and the tray: items with a title, a tag, a key
// equivalent with its modifier mask, enabled and on/off state, separators and submenus, and a
// target that is held weakly together with its action. The model lives on the main thread; an
// exporter (the status item) hears of every change through the root menu's change handler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/keys.h"

namespace vesk::platform {

class Menu;

class MenuItem : public std::enable_shared_from_this<MenuItem> {
 public:
  using Action = std::function<void(MenuItem& sender)>;

  // initWithTitle:action:keyEquivalent: without the action (set it with set_target or set_action).
  [[nodiscard]] static std::shared_ptr<MenuItem> create(std::string title, std::string key_equivalent = {});
  [[nodiscard]] static std::shared_ptr<MenuItem> separator();

  // A number unique in the process, fixed for the item's life; the exported menu's item id.
  [[nodiscard]] std::int32_t id() const { return id_; }

  [[nodiscard]] const std::string& title() const { return title_; }
  void set_title(std::string title);
  [[nodiscard]] int tag() const { return tag_; }
  void set_tag(int tag) { tag_ = tag; }
  // What the item stands for (NSMenuItem's representedObject): a key its action reads, which stays
  // with the item wherever the item stands in its menu.
  [[nodiscard]] const std::string& represented() const { return represented_; }
  void set_represented(std::string represented) { represented_ = std::move(represented); }
  [[nodiscard]] const std::string& key_equivalent() const { return key_equivalent_; }
  void set_key_equivalent(std::string key);
  // Command alone unless set otherwise (modifier_flag bits).
  [[nodiscard]] std::uint32_t key_equivalent_modifier_mask() const { return key_mask_; }
  void set_key_equivalent_modifier_mask(std::uint32_t mask);
  [[nodiscard]] bool enabled() const { return enabled_; }
  void set_enabled(bool enabled);
  // Off until set; an item whose state was ever set is shown with a check mark slot.
  [[nodiscard]] bool state_on() const { return state_.value_or(false); }
  [[nodiscard]] bool has_state() const { return state_.has_value(); }
  void set_state(bool on);
  [[nodiscard]] bool is_separator() const { return separator_; }

  [[nodiscard]] const std::shared_ptr<Menu>& submenu() const { return submenu_; }
  void set_submenu(std::shared_ptr<Menu> submenu);
  // The menu that holds this item, if any.
  [[nodiscard]] std::shared_ptr<Menu> menu() const { return menu_.lock(); }

  // A target held weakly and its member function as the action; once the target is gone the
  // item does nothing when chosen.
  template <class T>
  void set_target(const std::shared_ptr<T>& target, void (T::*action)(MenuItem& sender)) {
    std::weak_ptr<T> weak = target;
    action_ = [weak, action](MenuItem& sender) {
      if (auto t = weak.lock()) ((*t).*action)(sender);
    };
    target_ = target;
    has_target_ = true;
  }
  // An action without a target; it stays as long as the item.
  void set_action(Action action);
  [[nodiscard]] bool has_action() const { return static_cast<bool>(action_); }
  // Whether the target (when there is one) is still alive.
  [[nodiscard]] bool target_alive() const { return !has_target_ || !target_.expired(); }

  // What choosing the item does: the action with this item as sender. False when the item has no
  // action or its target is gone. Main thread.
  bool perform_action();

 private:
  friend class Menu;
  MenuItem() = default;
  void changed();

  std::int32_t id_ = 0;
  std::string title_;
  int tag_ = 0;
  std::string represented_;
  std::string key_equivalent_;
  std::uint32_t key_mask_ = modifier_flag::command;
  bool enabled_ = true;
  std::optional<bool> state_;
  bool separator_ = false;
  std::shared_ptr<Menu> submenu_;
  std::weak_ptr<Menu> menu_;
  Action action_;
  std::weak_ptr<void> target_;
  bool has_target_ = false;
};

class Menu : public std::enable_shared_from_this<Menu> {
 public:
  [[nodiscard]] static std::shared_ptr<Menu> create(std::string title = {});

  [[nodiscard]] const std::string& title() const { return title_; }
  void set_title(std::string title);

  // Appends the item; an item held by another menu leaves that menu first.
  void add_item(std::shared_ptr<MenuItem> item);
  void remove_all_items();
  [[nodiscard]] const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
  [[nodiscard]] std::size_t number_of_items() const { return items_.size(); }
  [[nodiscard]] std::shared_ptr<MenuItem> item_with_tag(int tag) const;
  // The item with this id in this menu or its submenus.
  [[nodiscard]] std::shared_ptr<MenuItem> item_with_id(std::int32_t id) const;
  // The item whose submenu this menu is, if any.
  [[nodiscard]] std::shared_ptr<MenuItem> supermenu_item() const { return supermenu_item_.lock(); }

  // Called after every change of this menu, its items or its submenus (main thread).
  void set_change_handler(std::function<void()> handler) { on_change_ = std::move(handler); }

 private:
  friend class MenuItem;
  Menu() = default;
  void changed();
  void remove_item(const MenuItem* item);

  std::string title_;
  std::vector<std::shared_ptr<MenuItem>> items_;
  std::weak_ptr<MenuItem> supermenu_item_;
  std::function<void()> on_change_;
};

}  // namespace vesk::platform
