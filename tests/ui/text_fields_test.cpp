// Text beyond U+FFFF (emoji) in the edit sheet's fields: typed or pasted through the window's key
// feed it is saved into profiles.toml as it was typed, and a stored name that the form shows and
// saves without an edit is written back byte for byte.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/profiles_store.h"
#include "core/providers.h"
#include "core/stored_config.h"
#include "fed_window.h"
#include "headless.h"
#include "support/temp_home.h"
#include "ui/manage/edit_form.h"
#include "ui/manage/form.h"
#include "ui/manage/manage_app.h"

namespace vesk::testing {
namespace {

using namespace ui;

std::string profiles_file() {
  const auto path = profiles_toml_path();
  return path ? read_file(*path) : std::string();
}

// The window's edit sheet over headless frames, fed by the window's key feed.
class Sheet : public FedWindow {
 public:
  using FedWindow::FedWindow;

  [[nodiscard]] bool click(std::initializer_list<HeadlessGui::IdPart> path) {
    return gui_.click_sheet_widget(app_, path);
  }
  [[nodiscard]] bool click_name() { return click({"edit_form_grid", "##name"}); }
  [[nodiscard]] bool click_save() { return click({"保存##form_save"}); }
  void draw(int n) { gui_.frames(app_, n); }
  // The events between two frames, then frames until nothing waits.
  [[nodiscard]] bool type(const std::vector<SDL_Event>& events) {
    for (const SDL_Event& e : events) push(e);
    return frames();
  }
};

struct Entry {
  const char* name;
  std::string clipboard;
  std::vector<std::vector<SDL_Event>> steps;
  std::string saved;
};

void PrintTo(const Entry& e, std::ostream* os) { *os << e.name; }

class EmojiEntry : public ::testing::TestWithParam<Entry> {
 protected:
  TempHome home;
};

TEST_P(EmojiEntry, IsSavedIntoProfilesTomlAsTyped) {
  const Entry& c = GetParam();
  Sheet sheet{LoadedConfig{}};
  sheet.clipboard = c.clipboard;
  open_new_profile_form(sheet.app());
  choose_provider(sheet.app().form, PROVIDER_GLM);
  sheet.app().form.credential = "glm.key";
  sheet.app().form.name.clear();
  sheet.draw(3);
  ASSERT_TRUE(sheet.click_name());
  for (const auto& step : c.steps) ASSERT_TRUE(sheet.type(step));
  EXPECT_EQ(sheet.app().form.name, c.saved);
  ASSERT_TRUE(sheet.click_save());
  EXPECT_FALSE(sheet.app().sheet_open);

  const std::string file = profiles_file();
  EXPECT_NE(file.find("name = \"" + c.saved + "\"\n"), std::string::npos) << file;
  auto loaded = load_config();
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->profiles.size(), 1u);
  EXPECT_EQ(loaded->profiles[0].name, c.saved);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmojiEntry,
    ::testing::Values(Entry{"typed_at_once", "", {{typed("ab😀c")}}, "ab😀c"},
                      Entry{"typed_one_by_one", "", {{typed("a")}, {typed("b")}, {typed("😀")}, {typed("c")}}, "ab😀c"},
                      Entry{"pasted",
                            "ab😀c",
                            {{key(true, SDL_SCANCODE_LCTRL, KMOD_LCTRL), key(true, SDL_SCANCODE_V, KMOD_LCTRL),
                              key(false, SDL_SCANCODE_V, KMOD_LCTRL), key(false, SDL_SCANCODE_LCTRL)}},
                            "ab😀c"},
                      // The emoji is one character: one Backspace takes all of it.
                      Entry{"erased_by_one_backspace",
                            "",
                            {{typed("ab😀c")}, tap(SDL_SCANCODE_LEFT), tap(SDL_SCANCODE_BACKSPACE)},
                            "abc"}));

TEST(StoredEmojiName, ClickedIntoAndSavedIsWrittenBackByteForByte) {
  TempHome home;
  Profile fast = make_profile("fast", "🚀 Fast", AuthChannel::Glm, "glm.key");
  fast.base_url = std::string(GLM_ENDPOINT);
  ASSERT_TRUE(save_config(Config{{fast}, std::string("fast")}));
  const std::string before = profiles_file();
  ASSERT_NE(before.find("name = \"🚀 Fast\"\n"), std::string::npos) << before;
  auto stored = load_stored_config();
  ASSERT_TRUE(stored);

  Sheet sheet{*stored};
  open_edit_profile_form(sheet.app(), "fast");
  sheet.draw(3);
  ASSERT_TRUE(sheet.click_name());
  sheet.draw(3);
  EXPECT_EQ(sheet.app().form.name, "🚀 Fast");
  ASSERT_TRUE(sheet.click_save());
  EXPECT_FALSE(sheet.app().sheet_open);

  const std::string after = profiles_file();
  EXPECT_EQ(after, before);
  EXPECT_EQ(after.find("\\uFFFD"), std::string::npos);
  EXPECT_EQ(after.find("\\u0000"), std::string::npos);
  EXPECT_EQ(after.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace vesk::testing
