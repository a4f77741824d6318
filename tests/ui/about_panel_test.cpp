// The About panel without a window: its eight runs, the geometry, the check box against enabled,
// disabled and failing login items, the toggle and its flip-back, the buttons, and whole frames
// of its drawing on a headless GUI context where the controls are clicked.
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/autostart.h"
#include "core/build_settings.h"
#include "core/version.h"
#include "support/temp_home.h"
#include "ui/about_panel.h"
#include "ui/app_menu_command.h"
#include "ui/headless.h"

namespace vesk {
namespace {

// The same path is handed to enable_autostart, disable_autostart and is_autostart_enabled_for
// throughout, so an entry written for it by one step is the entry the panel later reads.
constexpr const char* BUNDLE = "/opt/apps/vesk.app";

// The login item of a bundle at BUNDLE, in the real autostart directory of the test's HOME.
AboutServices services_for_bundle(std::vector<std::string>* opened = nullptr) {
  // Only the bundle path, the autostart query and open_url are replaced; enabling and disabling
  // stay the default ones, so a toggle writes and removes real files under the TempHome.
  AboutServices s = default_about_services();
  s.app_bundle_path = [] { return Result<std::string>(BUNDLE); };
  s.is_autostart_enabled = [] { return is_autostart_enabled_for(BUNDLE); };
  // The lambda keeps the pointer, not the vector: with null the URL is dropped, otherwise the
  // vector must outlive every action of the content built from these services.
  s.open_url = [opened](std::string_view url) {
    if (opened != nullptr) opened->emplace_back(url);
  };
  return s;
}

// The file whose presence the toggle tests check; it lies under the HOME that TempHome sets.
std::filesystem::path entry_path(const testing::TempHome& home) {
  return home / ".config" / "autostart" / AUTOSTART_ENTRY_NAME;
}

// The comparison covers every field of each run, so order, fonts, colours and links all count;
// only runs 4 and 7 (from 0) carry a URL and an underline.
TEST(AboutText, HoldsTheEightRunsInOrder) {
  const AttributedText expected{
      {"vesk\n", ABOUT_FONT_BOLD_14, AboutColour::Label, "", false},
      {std::string("版本 ") + CURRENT_VERSION + "\n\n", ABOUT_FONT_11, AboutColour::SecondaryLabel, "", false},
      {"极简 Claude Code 模型配置工具\n\n", ABOUT_FONT_12, AboutColour::Label, "", false},
      {std::string(ABOUT_ECOSYSTEM_NAME) + " ", ABOUT_FONT_12, AboutColour::SecondaryLabel, "", false},
      {ABOUT_ECOSYSTEM_SHORT_NAME, ABOUT_FONT_12, AboutColour::Link, ECOSYSTEM_URL, true},
      {" 生态应用", ABOUT_FONT_12, AboutColour::SecondaryLabel, "", false},
      {std::string("\n\n") + ABOUT_MAKER_LINE + "\n", ABOUT_FONT_11, AboutColour::SecondaryLabel, "", false},
      {ABOUT_MAKER_SITE_NAME, ABOUT_FONT_11, AboutColour::Link, MAKER_URL, true},
  };
  EXPECT_EQ(about_text(), expected);
}

TEST(AboutText, ALinkWhoseUrlIsRejectedIsLeftOut) {
  AttributedText t;
  // Neither the missing scheme nor the space in the host gets a run, so `t` stays empty until the
  // valid URL adds exactly one run.
  append_attributed_link(t, "坏链接", "not a url", ABOUT_FONT_12, AboutColour::Link);
  append_attributed_link(t, "也坏", "https://exa mple.com", ABOUT_FONT_12, AboutColour::Link);
  EXPECT_TRUE(t.empty());
  append_attributed_link(t, "好", "https://example.com/a?b=c", ABOUT_FONT_12, AboutColour::Link);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_TRUE(t[0].underline);
}

TEST(AboutGeometry, FramesAreCentredOnTheMiddleOfThePanel) {
  for (const PanelRect& r : {ABOUT_ICON_FRAME, ABOUT_TEXT_FRAME, ABOUT_CHECKBOX_FRAME}) {
    EXPECT_FLOAT_EQ(r.center_x(), ABOUT_PANEL_WIDTH / 2);
  }
  // The two buttons as a pair.
  EXPECT_FLOAT_EQ((ABOUT_FEEDBACK_FRAME.x + ABOUT_UPDATE_FRAME.x + ABOUT_UPDATE_FRAME.w) / 2, ABOUT_PANEL_WIDTH / 2);
  // The numbers bear out the centring: icon 108 + 64/2 = 140, check box 90 + 100/2 = 140, both
  // 280/2. With feedback at 45, the pair check means the update button ends at 235.
  EXPECT_EQ(top_down(ABOUT_ICON_FRAME), (PanelRect{108, 45, 64, 64}));
  EXPECT_EQ(top_down(ABOUT_TEXT_FRAME), (PanelRect{0, 119, 280, 161}));
  EXPECT_EQ(top_down(ABOUT_CHECKBOX_FRAME), (PanelRect{90, 264, 100, 18}));
  EXPECT_EQ(top_down(ABOUT_FEEDBACK_FRAME), (PanelRect{45, 290, 90, 24}));
}

TEST(AboutGeometry, EveryLineIsCentredAndTheTextFitsItsView) {
  // Half the font size per byte: widths differ per run and per line.
  const MeasureText measure = [](AboutFont f, std::string_view s) {
    // Widths count bytes, not characters, so each Chinese character in UTF-8 is three times as
    // wide as a Latin letter; "vesk" in the 14-point font measures 14 × 0.5 × 4 = 28.
    return f.size * 0.5f * static_cast<float>(s.size());
  };
  const auto placed = layout_about_text(about_text(), ABOUT_TEXT_FRAME, measure);
  // vesk / 版本 / 极简... / the ecosystem line (three runs) / the maker's line / the site.
  ASSERT_EQ(placed.size(), 8u);
  // Runs whose tops agree within 0.01 are one line and their widths add up, so the three runs of
  // the ecosystem line make a single entry: 8 runs give 6 lines.
  std::vector<std::pair<float, float>> lines;  // (top, width)
  for (const auto& p : placed) {
    if (!lines.empty() && std::fabs(lines.back().first - p.rect.y) < 0.01f) {
      lines.back().second += p.rect.w;
    } else {
      lines.emplace_back(p.rect.y, p.rect.w);
    }
  }
  ASSERT_EQ(lines.size(), 6u);
  // Line feeds only move the next line down; none is left in a placed run's text.
  for (const auto& p : placed) EXPECT_EQ(p.text.find('\n'), std::string::npos);
  float left = 0;
  for (std::size_t i = 0, line = 0; i < placed.size(); ++i) {
    // The first run of each line supplies the left edge, and `line` walks `lines` in the order
    // they were grouped, so left + half the line's width must land on 140.
    if (i == 0 || std::fabs(placed[i].rect.y - placed[i - 1].rect.y) > 0.01f) {
      left = placed[i].rect.x;
      EXPECT_NEAR(left + lines[line].second / 2, ABOUT_PANEL_WIDTH / 2, 0.01f) << placed[i].text;
      ++line;
    }
  }
  // The ecosystem line's pieces follow each other.
  EXPECT_EQ(placed[3].run, 3u);
  EXPECT_EQ(placed[4].run, 4u);
  // No gap and no overlap between the ecosystem name and its link.
  EXPECT_FLOAT_EQ(placed[4].rect.x, placed[3].rect.x + placed[3].rect.w);
  // Lines stack from the top of the text view; empty lines keep their line feed's height.
  const PanelRect view = top_down(ABOUT_TEXT_FRAME);
  EXPECT_FLOAT_EQ(placed[0].rect.y, view.y);
  EXPECT_FLOAT_EQ(placed[0].rect.h, 14 * ABOUT_LEADING);
  // The first line's height comes from the 14-point bold font.
  EXPECT_FLOAT_EQ(placed[1].rect.y, view.y + 14 * ABOUT_LEADING);
  // Run 1 ends in two line feeds in the 11-point font, so the empty line between them still adds
  // 11 × ABOUT_LEADING: run 2 starts two such heights below run 1.
  EXPECT_FLOAT_EQ(placed[2].rect.y, placed[1].rect.y + 2 * 11 * ABOUT_LEADING);
  const PlacedRun& last = placed.back();
  // The text frame reaches 119 + 161 = 280, but the check box starts at 264, inside it, so the
  // second bound is the tighter one.
  EXPECT_LE(last.rect.y + last.rect.h, view.y + view.h);
  EXPECT_LE(last.rect.y + last.rect.h, top_down(ABOUT_CHECKBOX_FRAME).y) << "clear of the check box";
}

// entry_present chooses whether the entry for BUNDLE is written or removed first; in_bundle
// chooses the test services or the defaults; state is the box value expected, 1 checked and 0
// clear.
struct LoginCase {
  const char* name;
  bool entry_present;
  bool in_bundle;
  int state;
};

TEST(AboutCheckboxState, FollowsTheLoginItem) {
  const std::vector<LoginCase> cases{
      {"enabled", true, true, 1},
      {"disabled", false, true, 0},
      {"failing: outside a bundle", true, false, 0},
  };
  // One HOME for all cases, so each case writes over what the case before it left.
  testing::TempHome home;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the failing case an entry for BUNDLE does exist, yet the default services ask about
    // another bundle and fail, and the box reads 0.
    ASSERT_TRUE(c.entry_present ? enable_autostart(BUNDLE) : disable_autostart(BUNDLE));
    // Outside a bundle the real lookup of the test program fails.
    AboutServices services = c.in_bundle ? services_for_bundle() : default_about_services();
    const AboutHandlers handlers = make_about_handlers(services);
    // The content's actions reach the handlers only while the handlers live (see
    // ControlsHoldTheirTargetsWeakly), so `handlers` has to stay in scope here.
    const AboutContent content = build_about_content(handlers, services);
    EXPECT_EQ(content.autostart.state, c.state);
    EXPECT_EQ(content.autostart.title, "开机自启");
    EXPECT_EQ(content.feedback.title, "反馈问题");
    EXPECT_EQ(content.update.title, "检查更新");
  }
}

TEST(AboutCheckboxToggle, SwitchesTheLoginItemBothWays) {
  testing::TempHome home;
  const AboutServices services = services_for_bundle();
  const AboutHandlers handlers = make_about_handlers(services);
  AboutContent content = build_about_content(handlers, services);
  // A fresh HOME has no autostart entry, so the box starts clear.
  ASSERT_EQ(content.autostart.state, 0);
  testing::LogCapture log("info");

  content.autostart.state = 1;  // the click
  // The action is given the control itself and acts on the state the click just set.
  content.autostart.action(content.autostart);
  EXPECT_EQ(content.autostart.state, 1);
  EXPECT_TRUE(std::filesystem::exists(entry_path(home)));
  EXPECT_TRUE(log.contains("INFO tarn::platform::macos: 开机自启已启用"));

  content.autostart.state = 0;
  content.autostart.action(content.autostart);
  EXPECT_EQ(content.autostart.state, 0);
  EXPECT_FALSE(std::filesystem::exists(entry_path(home)));
  EXPECT_TRUE(log.contains("INFO tarn::platform::macos: 开机自启已禁用"));

  // Unchecking while no login item matches succeeds too.
  content.autostart.action(content.autostart);
  EXPECT_EQ(content.autostart.state, 0);
  // The disable with nothing to remove logs the same success line again, so it appears twice and
  // no ERROR follows.
  EXPECT_EQ(log.count("开机自启已禁用"), 2u);
  EXPECT_EQ(log.count("ERROR"), 0u) << log.joined();
}

TEST(AboutCheckboxToggle, AFailureIsLoggedAndTheBoxFlipsBack) {
  testing::TempHome home;
  // A legacy launch agent is planted first; enabling fails below and the file is still gone.
  testing::write_file(home / "Library" / "LaunchAgents" / "vesk.plist", "<plist/>");
  // The real services: the test program lies in no bundle.
  const AboutServices services = default_about_services();
  const AboutHandlers handlers = make_about_handlers(services);
  AboutContent content = build_about_content(handlers, services);
  ASSERT_EQ(content.autostart.state, 0);
  testing::LogCapture log("info");
  content.autostart.state = 1;
  content.autostart.action(content.autostart);
  EXPECT_EQ(content.autostart.state, 0);
  EXPECT_TRUE(log.contains(std::string("ERROR tarn::platform::macos: 设置开机自启失败: ") + NOT_A_BUNDLE_ERROR))
      << log.joined();
  EXPECT_FALSE(std::filesystem::exists(home / "Library" / "LaunchAgents" / "vesk.plist"))
      << "the legacy agent goes first, whatever follows";

  // A failed disable sets the box back on.
  AboutServices broken = services_for_bundle();
  // This disable always fails; the box is set to 0 as if unchecked, and the failure turns it back
  // to 1, the opposite of the request.
  broken.disable_autostart = [](const std::string&) -> Result<void> { return fail("无法获取登录项列表"); };
  const AboutHandlers h2 = make_about_handlers(broken);
  AboutContent c2 = build_about_content(h2, broken);
  c2.autostart.state = 0;
  c2.autostart.action(c2.autostart);
  EXPECT_EQ(c2.autostart.state, 1);
  EXPECT_TRUE(log.contains("设置开机自启失败: 无法获取登录项列表"));
}

TEST(AboutButtons, FeedbackOpensItsPageAndUpdateSendsCheckUpdate) {
  testing::TempHome home;
  std::vector<std::string> opened;
  const AboutServices services = services_for_bundle(&opened);
  const AboutHandlers handlers = make_about_handlers(services);
  AboutContent content = build_about_content(handlers, services);
  testing::LogCapture log("info");
  content.feedback.action(content.feedback);
  EXPECT_EQ(opened, std::vector<std::string>{FEEDBACK_URL});
  EXPECT_TRUE(log.contains("INFO tarn::platform::macos: 打开反馈链接"));

  // The sender is installed globally; the update action sends through it, and it is reset
  // afterwards so that the next action finds none.
  auto [tx, rx] = channel<AppMenuCommand>();
  app_menu_sender() = std::move(tx);
  content.update.action(content.update);
  auto sent = rx.try_recv();
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, AppMenuCommand::CheckUpdate);
  app_menu_sender().reset();
  content.update.action(content.update);  // no sender: nothing, no failure
}

TEST(AboutButtons, ControlsHoldTheirTargetsWeakly) {
  testing::TempHome home;
  std::vector<std::string> opened;
  const AboutServices services = services_for_bundle(&opened);
  // Kept in an optional so that the handlers can be destroyed while the content built from them
  // remains.
  std::optional<AboutHandlers> handlers = make_about_handlers(services);
  AboutContent content = build_about_content(*handlers, services);
  std::weak_ptr<FeedbackButtonHandlervesk> feedback = handlers->feedback;
  handlers.reset();
  // Expired here proves the content held no strong reference; the two actions after this reach
  // nothing: no URL, no entry.
  EXPECT_TRUE(feedback.expired());
  content.feedback.action(content.feedback);
  content.autostart.state = 1;
  content.autostart.action(content.autostart);
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(std::filesystem::exists(entry_path(home)));
}

TEST(AboutPanelEntry, OffTheMainThreadNothingHappens) {
  testing::LogCapture log("trace");
  // The call is made from a thread of its own, not the main one: it builds nothing and logs
  // nothing, even at trace level.
  std::thread([] { show_about_panel(services_for_bundle()); }).join();
  EXPECT_FALSE(about_panel_slot());
  EXPECT_FALSE(about_handlers_slot());
  EXPECT_TRUE(log.lines().empty()) << log.joined();
}

TEST(AboutPanelEntry, WithoutOpenGLThePanelIsNotOpenedAndTheSlotsStayEmpty) {
  ::setenv("SDL_VIDEODRIVER", "dummy", 1);
  testing::TempHome home;
  testing::LogCapture log("debug");
  // With the dummy video driver there is no OpenGL, so creating the panel fails: an error is
  // logged, the slots stay empty and the window id is 0.
  show_about_panel(services_for_bundle());
  EXPECT_FALSE(about_panel_slot());
  EXPECT_FALSE(about_handlers_slot());
  EXPECT_EQ(about_panel_window_id(), 0u);
  EXPECT_TRUE(log.contains("ERROR tarn::platform::macos: 无法显示关于面板")) << log.joined();
}

// ---------------- drawing, headless ----------------

class AboutDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    ImFont* f = ImGui::GetIO().Fonts->Fonts[0];
    // All five font slots share the headless context's first font; services, handlers and content
    // follow in that order because each is built from the one before.
    fonts_ = AboutFonts{f, f, f, f, f};
    services_ = services_for_bundle(&opened_);
    handlers_ = make_about_handlers(services_);
    content_ = build_about_content(handlers_, services_);
  }

  void frame() {
    ImGui::NewFrame();
    draw_about_panel(content_, fonts_, dark_);
    ImGui::Render();
  }
  // Hover, press and release each get a frame of their own, so the panel sees the pointer arrive
  // before the button goes down and comes up.
  void click(ImVec2 at) {
    gui_.move_mouse(at);
    frame();
    gui_.io().MouseDown[0] = true;
    frame();
    gui_.io().MouseDown[0] = false;
    frame();
  }
  // The middle of a frame in the top-down coordinates that mouse positions use.
  static ImVec2 centre(const PanelRect& frame) {
    const PanelRect r = top_down(frame);
    return ImVec2(r.x + r.w / 2, r.y + r.h / 2);
  }

  testing::TempHome home_;
  testing::HeadlessGui gui_{ImVec2(ABOUT_PANEL_WIDTH, ABOUT_PANEL_HEIGHT)};
  AboutFonts fonts_;
  std::vector<std::string> opened_;
  AboutServices services_;
  AboutHandlers handlers_;
  AboutContent content_;
  // Read by every frame(); a test sets it before its first frame to draw the dark appearance.
  bool dark_ = false;
};

TEST_F(AboutDrawing, ClickingTheCheckBoxSwitchesTheLoginItem) {
  frame();
  click(centre(ABOUT_CHECKBOX_FRAME));
  EXPECT_EQ(content_.autostart.state, 1);
  EXPECT_TRUE(std::filesystem::exists(entry_path(home_)));
  // Its far edge takes the click too: the whole frame is the control.
  const PanelRect r = top_down(ABOUT_CHECKBOX_FRAME);
  // Two pixels inside the right edge: (90 + 100 − 2, 264 + 9) = (188, 273).
  click(ImVec2(r.x + r.w - 2, r.y + r.h / 2));
  EXPECT_EQ(content_.autostart.state, 0);
  EXPECT_FALSE(std::filesystem::exists(entry_path(home_)));
}

TEST_F(AboutDrawing, ButtonsAndLinksActWhereTheyAreDrawn) {
  auto [tx, rx] = channel<AppMenuCommand>();
  app_menu_sender() = std::move(tx);
  dark_ = true;
  frame();
  click(centre(ABOUT_FEEDBACK_FRAME));
  click(centre(ABOUT_UPDATE_FRAME));
  EXPECT_TRUE(rx.try_recv());

  ImFont* f = fonts_.regular_12;
  // The measure uses the same ImFont as every AboutFonts slot, so the placed rectangles are meant
  // to lie over the drawn runs.
  const auto placed = layout_about_text(content_.text, ABOUT_TEXT_FRAME, [&](AboutFont font, std::string_view s) {
    return f->CalcTextSizeA(font.size, FLT_MAX, 0, s.data(), s.data() + s.size()).x;
  });
  for (const auto& p : placed) {
    // Only runs 4 and 7 have a link, so they are clicked in layout order, the ecosystem first and
    // then the maker.
    if (content_.text[p.run].link.empty()) continue;
    click(ImVec2(p.rect.x + p.rect.w / 2, p.rect.y + p.rect.h / 2));
  }
  // A click on plain text opens nothing.
  click(ImVec2(placed[0].rect.x + 1, placed[0].rect.y + placed[0].rect.h / 2));
  // Feedback was clicked first, then the two links in the order they were laid out.
  EXPECT_EQ(opened_, (std::vector<std::string>{FEEDBACK_URL, ECOSYSTEM_URL, MAKER_URL}));
  app_menu_sender().reset();
}

}  // namespace
}  // namespace vesk
