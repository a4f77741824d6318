#include <gtest/gtest.h>

#include "core/text.h"

namespace vesk {
namespace {

TEST(TruncateDisplayWidth, CutsByColumns) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string shown;
  };
  const std::string thirty_cjk = [] {
    std::string s;
    for (int i = 0; i < 30; ++i) s += "档";
    return s;
  }();
  const Case cases[] = {
      {"abc", 2, "..."},
      {"abc", 3, "abc"},
      {"short name", 24, "short name"},
      {"exactly-twenty-four-col", 24, "exactly-twenty-four-col"},
      {"a name that is much longer than the limit", 24, "a name that is much l..."},
      {thirty_cjk, 24, thirty_cjk.substr(0, 30) + "..."},  // ten characters, 20 columns
      {"ab档cd", 4, "a..."},
      {"e\xCC\x81\xCC\x81xyz", 4, "e\xCC\x81\xCC\x81xyz"},  // combining marks take no column
      {"tab\there and more", 6, "tab\t..."},                // the walk gives the tab no column
      {"x\x01\x02\x03\x04", 4, "x\x01\x02\x03\x04..."},     // whole-text check counts controls
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_display_width(c.text, c.max), c.shown) << c.text;
}

TEST(DisplayWidth, UnitsAndWideCharacters) {
  EXPECT_EQ(text::display_width("abc"), 3u);
  EXPECT_EQ(text::display_width("中文"), 4u);
  EXPECT_EQ(text::display_width("ｆｕｌｌ"), 8u);
  EXPECT_EQ(text::display_width("a\r\nb"), 3u);
  EXPECT_EQ(text::display_width("\xE2\x80\x8B"), 0u);  // zero width space
}

TEST(Text, LowerCaseWhiteSpaceAndValidity) {
  EXPECT_EQ(text::to_lower("MiniMax-M2.1 ÄÖ"), "minimax-m2.1 äö");
  EXPECT_TRUE(text::has_non_whitespace(" x "));
  EXPECT_FALSE(text::has_non_whitespace(" \t\xE3\x80\x80\n"));
  EXPECT_TRUE(text::is_valid_utf8("中文"));
  EXPECT_FALSE(text::is_valid_utf8("\xC3"));
  EXPECT_EQ(text::lossy_utf8("a\xFF"), "a\xEF\xBF\xBD");
  EXPECT_EQ(text::char_count("档案ab"), 4u);
}

TEST(Text, LowerCaseTakesTheFinalSigmaAtTheEndOfAWord) {
  struct Case {
    const char* upper;
    const char* lower;
  };
  const Case cases[] = {
      {"ΟΔΟΣ", "οδος"},              // at the very end
      {"ΟΔΟΣ ΣΟΦΟΣ", "οδος σοφος"},  // before a space; a word's first sigma stays medial
      {"ΟΔΟΣ.", "οδος."},            // before punctuation
      {"ΑΣ'Σ", "ασ'ς"},              // an apostrophe is skipped: a letter follows the first
      {"Σ", "σ"},                    // nothing cased before it
      {" Σ ", " σ "},
      {"ΑΣ\xCC\x81Α", "ασ\xCC\x81α"},  // a combining mark is skipped: a letter follows
      {"ΑΣ\xFF", "ας\xFF"},            // an invalid byte is not a letter
  };
  for (const auto& c : cases) EXPECT_EQ(text::to_lower(c.upper), c.lower) << c.upper;
}

}  // namespace
}  // namespace vesk
