/*
 * Checks the menu model and key matching. A MenuItem holds its target weakly, and a Menu reports
 * each change of itself, its items or nested submenus through one change handler. An item belongs
 * to one menu at a time, and lookups by tag or id search submenus. The Keys tests map SDL
 * modifiers to the menu's own flags, Ctrl as command and Alt as option, and require an exact match
 * of key and modifiers.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/keys.h"
#include "platform/menu.h"

namespace vesk::platform {
namespace {

struct Target {
  std::vector<int> tags;
  void clicked(MenuItem& sender) { tags.push_back(sender.tag()); }
};

TEST(MenuItem, PerformsItsActionOnItsWeaklyHeldTarget) {
  auto target = std::make_shared<Target>();
  auto item = MenuItem::create("配置...");
  item->set_tag(1001);
  // The target is held as a weak reference plus a member function; perform_action reports whether
  // the action ran.
  item->set_target(target, &Target::clicked);
  EXPECT_TRUE(item->perform_action());
  EXPECT_EQ(target->tags, std::vector<int>{1001});

  std::weak_ptr<Target> watch = target;
  // Dropping the last shared owner ends the target; the item then neither keeps it nor calls it,
  // and perform_action returns false.
  target.reset();
  EXPECT_TRUE(watch.expired()) << "the item must not keep its target alive";
  EXPECT_FALSE(item->target_alive());
  EXPECT_FALSE(item->perform_action());
}

TEST(MenuItem, WithoutActionDoesNothing) {
  auto item = MenuItem::create("关于vesk");
  EXPECT_FALSE(item->has_action());
  EXPECT_FALSE(item->perform_action());
}

TEST(MenuItem, ANewItemIsEnabledAndUncheckedTakesCtrlForItsKeyAndHasAnIdOfItsOwn) {
  auto item = MenuItem::create("退出 vesk", "q");
  EXPECT_TRUE(item->enabled());
  EXPECT_FALSE(item->state_on());
  EXPECT_FALSE(item->has_state());
  EXPECT_FALSE(item->is_separator());
  EXPECT_EQ(item->key_equivalent_modifier_mask(), modifier_flag::command);
  EXPECT_TRUE(MenuItem::separator()->is_separator());
  // Each create gives a new id, even for the same title.
  EXPECT_NE(MenuItem::create("a")->id(), MenuItem::create("a")->id());
}

TEST(Menu, ReportsEveryChangeOfItselfItsItemsAndSubmenus) {
  auto root = Menu::create();
  int changes = 0;
  root->set_change_handler([&] { ++changes; });
  auto item = MenuItem::create("测试");
  root->add_item(item);
  // Adding an item is one change; each later setter that alters a value is one more, so the three
  // below bring the count to 4.
  EXPECT_EQ(changes, 1);
  item->set_title("测试中...");
  item->set_enabled(false);
  item->set_state(true);
  EXPECT_EQ(changes, 4);
  item->set_enabled(false);  // no change, no report
  EXPECT_EQ(changes, 4);

  auto sub = Menu::create("服务");
  auto holder = MenuItem::create("服务");
  holder->set_submenu(sub);
  root->add_item(holder);
  // Adding the holder of a submenu counts once, and changes inside that submenu then reach the
  // root's handler too.
  EXPECT_EQ(changes, 5);
  sub->add_item(MenuItem::create("深层"));
  EXPECT_EQ(changes, 6);

  // Clearing is a single change however many items go, and it detaches them from the menu.
  root->remove_all_items();
  EXPECT_EQ(changes, 7);
  EXPECT_EQ(root->number_of_items(), 0u);
  EXPECT_EQ(item->menu(), nullptr);
  item->set_title("已移除");  // an item outside the menu reports nothing
  EXPECT_EQ(changes, 7);
}

TEST(Menu, FindsItemsByTagAndById) {
  auto root = Menu::create();
  auto a = MenuItem::create("a");
  a->set_tag(2000);
  root->add_item(a);
  auto sub = Menu::create();
  auto deep = MenuItem::create("deep");
  sub->add_item(deep);
  auto holder = MenuItem::create("more");
  holder->set_submenu(sub);
  root->add_item(holder);
  EXPECT_EQ(root->item_with_tag(2000), a);
  EXPECT_EQ(root->item_with_tag(1), nullptr);
  EXPECT_EQ(root->item_with_id(deep->id()), deep);
  EXPECT_EQ(root->item_with_id(-5), nullptr);
}

TEST(Menu, AnItemLivesInOneMenuAtATime) {
  auto first = Menu::create();
  auto second = Menu::create();
  auto item = MenuItem::create("x");
  first->add_item(item);
  // Adding to a second menu takes the item out of the first.
  second->add_item(item);
  EXPECT_EQ(first->number_of_items(), 0u);
  EXPECT_EQ(second->number_of_items(), 1u);
  EXPECT_EQ(item->menu(), second);
}

TEST(Keys, CommandIsCtrlAndOptionIsAlt) {
  const auto m = Modifiers::from_sdl(KMOD_LCTRL | KMOD_RALT);
  EXPECT_TRUE(m.command);
  EXPECT_TRUE(m.option);
  EXPECT_FALSE(m.shift);
  EXPECT_FALSE(m.control);
  // The GUI modifier maps to control.
  EXPECT_TRUE(Modifiers::from_sdl(KMOD_LGUI).control);
  // A mask read in goes back out unchanged.
  EXPECT_EQ(Modifiers::from_mask(0x180000).mask(), 0x180000u);
}

TEST(Keys, KeyEquivalentsMatchExactly) {
  const auto q = LogicalKey::from_sdl(SDLK_q);
  EXPECT_EQ(q.character, "q");
  EXPECT_FALSE(LogicalKey::from_sdl(SDLK_ESCAPE).is_character());
  EXPECT_FALSE(LogicalKey::from_sdl(SDLK_LEFT).is_character());
  struct Case {
    SDL_Keycode key;
    Uint16 held;
    const char* equivalent;
    std::uint32_t mask;
    bool matches;
  };
  // Matching is exact: an extra Shift or a missing Ctrl fails, either Ctrl side counts, an
  // upper-case equivalent needs Shift held, and an empty equivalent matches nothing.
  const Case cases[] = {
      {SDLK_q, KMOD_LCTRL, "q", modifier_flag::command, true},
      {SDLK_q, KMOD_NONE, "q", modifier_flag::command, false},
      {SDLK_q, KMOD_LCTRL | KMOD_LSHIFT, "q", modifier_flag::command, false},
      {SDLK_h, KMOD_LCTRL | KMOD_LALT, "h", 0x180000, true},
      {SDLK_h, KMOD_LCTRL, "h", 0x180000, false},
      {SDLK_COMMA, KMOD_RCTRL, ",", modifier_flag::command, true},
      {SDLK_v, KMOD_LCTRL | KMOD_LSHIFT, "V", modifier_flag::command, true},
      {SDLK_v, KMOD_LCTRL, "", modifier_flag::command, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches_key_equivalent(LogicalKey::from_sdl(c.key), Modifiers::from_sdl(c.held), c.equivalent, c.mask),
              c.matches)
        << c.equivalent << " held " << c.held;
  }
}

}  // namespace
}  // namespace vesk::platform
