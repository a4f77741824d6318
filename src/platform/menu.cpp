/*
 * Menus own their items and items own their submenus through shared_ptr, while the links back up
 * (item to menu, submenu to item) are weak, so the tree holds no cycle. Every setter returns early
 * when nothing differs, so a handler runs only on a real change. A change climbs from item to menu
 * to that menu's handler, then on through its supermenu item, reaching the root's handler.
 */
#include "platform/menu.h"

#include <algorithm>
#include <atomic>

namespace vesk::platform {
namespace {

// The first item gets 1; relaxed order suffices because only uniqueness across threads matters.
std::atomic<std::int32_t> g_next_item_id{1};

}  // namespace

std::shared_ptr<MenuItem> MenuItem::create(std::string title, std::string key_equivalent) {
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<MenuItem> item(new MenuItem());
  item->id_ = g_next_item_id.fetch_add(1, std::memory_order_relaxed);
  item->title_ = std::move(title);
  item->key_equivalent_ = std::move(key_equivalent);
  return item;
}

std::shared_ptr<MenuItem> MenuItem::separator() {
  auto item = create({});
  item->separator_ = true;
  return item;
}

void MenuItem::changed() {
  // An item in no menu reports its change to no one.
  if (auto m = menu_.lock()) m->changed();
}

void MenuItem::set_title(std::string title) {
  if (title == title_) return;
  title_ = std::move(title);
  changed();
}

void MenuItem::set_key_equivalent(std::string key) {
  if (key == key_equivalent_) return;
  key_equivalent_ = std::move(key);
  changed();
}

void MenuItem::set_key_equivalent_modifier_mask(std::uint32_t mask) {
  if (mask == key_mask_) return;
  key_mask_ = mask;
  changed();
}

void MenuItem::set_enabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  changed();
}

void MenuItem::set_state(bool on) {
  if (state_ == on) return;
  state_ = on;
  changed();
}

void MenuItem::set_submenu(std::shared_ptr<Menu> submenu) {
  if (submenu == submenu_) return;
  // The submenu being replaced stops reporting its changes to this item.
  if (submenu_) submenu_->supermenu_item_.reset();
  submenu_ = std::move(submenu);
  if (submenu_) submenu_->supermenu_item_ = weak_from_this();
  changed();
}

void MenuItem::set_action(Action action) {
  action_ = std::move(action);
  target_.reset();
  has_target_ = false;
}

bool MenuItem::perform_action() {
  if (!action_ || !target_alive()) return false;
  // Keep the item (and so its action) alive even when the action rebuilds the menu.
  auto self = shared_from_this();
  // A copy keeps the running action alive if it calls set_action on its own item.
  auto action = action_;
  action(*self);
  return true;
}

std::shared_ptr<Menu> Menu::create(std::string title) {
  std::shared_ptr<Menu> menu(new Menu());
  menu->title_ = std::move(title);
  return menu;
}

void Menu::set_title(std::string title) {
  if (title == title_) return;
  title_ = std::move(title);
  changed();
}

void Menu::changed() {
  if (on_change_) on_change_();
  if (auto parent_item = supermenu_item_.lock()) parent_item->changed();
}

void Menu::remove_item(const MenuItem* item) {
  std::erase_if(items_, [item](const auto& i) { return i.get() == item; });
}

void Menu::add_item(std::shared_ptr<MenuItem> item) {
  if (!item) return;
  // Re-adding to the same menu moves the item to the end and reports once.
  if (auto old = item->menu_.lock()) {
    old->remove_item(item.get());
    if (old.get() != this) old->changed();
  }
  item->menu_ = weak_from_this();
  items_.push_back(std::move(item));
  changed();
}

void Menu::remove_all_items() {
  if (items_.empty()) return;
  // Removed items no longer report changes to this menu.
  for (auto& item : items_) item->menu_.reset();
  items_.clear();
  changed();
}

std::shared_ptr<MenuItem> Menu::item_with_tag(int tag) const {
  for (const auto& item : items_) {
    // First match only; untagged items have tag 0.
    if (item->tag() == tag) return item;
  }
  return nullptr;
}

// Depth first: an item is checked before the items of its own submenu.
std::shared_ptr<MenuItem> Menu::item_with_id(std::int32_t id) const {
  for (const auto& item : items_) {
    if (item->id() == id) return item;
    if (item->submenu()) {
      if (auto found = item->submenu()->item_with_id(id)) return found;
    }
  }
  return nullptr;
}

}  // namespace vesk::platform
