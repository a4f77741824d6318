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

// A character as the reader sees it stays whole: the cut falls between clusters, each counting
// the columns of its characters.
TEST(TruncateDisplayWidth, CutsBetweenGraphemeClusters) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t max;
    std::string shown;
  };
  const std::string cn = "\U0001F1E8\U0001F1F3";                            // a flag: 2 columns
  const std::string jp = "\U0001F1EF\U0001F1F5";                            // another
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // 6 columns
  const std::string thumb = "\U0001F44D\U0001F3FD";                         // 4 columns
  const std::string accented = "e\u0301\u0301";                             // 1 column
  const Case cases[] = {
      {"a flag at the cut", "ab" + cn + jp + "cd", 6, "ab..."},
      {"a flag before the cut", "ab" + cn + jp + "cd", 7, "ab" + cn + "..."},
      {"a lone regional letter", "ab" + cn + "\U0001F1EF" + "cdef", 8, "ab" + cn + "\U0001F1EF..."},
      {"a joined family at the cut", "家" + family + "abcdef", 8, "家..."},
      {"a joined family before the cut", "家" + family + "abcdefgh", 11, "家" + family + "..."},
      {"a skin tone at the cut", "ok" + thumb + "done", 7, "ok..."},
      {"a skin tone before the cut", "ok" + thumb + "done", 9, "ok" + thumb + "..."},
      {"combining marks at the cut", "abcd" + accented + "fghi", 7, "abcd..."},
      {"combining marks before the cut", "abcd" + accented + "fghi", 8, "abcd" + accented + "..."},
      {"a cluster that fits whole", "ok" + thumb, 6, "ok" + thumb},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_display_width(c.text, c.max), c.shown) << c.what;
}

TEST(Text, ClusterEndsKeepFlagsSkinTonesFamiliesAndMarksWhole) {
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  const std::string text = "a\U0001F1E8\U0001F1F3\U0001F44D\U0001F3FD" + family + "e\u0301\r\n\xFFz";
  // a | flag (8 bytes) | thumb and tone (8) | family (18) | e and its mark (3) | CR LF | invalid | z
  EXPECT_EQ(text::cluster_ends(text), (std::vector<std::size_t>{1, 9, 17, 35, 38, 40, 41, 42}));
  EXPECT_TRUE(text::cluster_ends("").empty());
}

// The ends of a text are found from the ends alone, as a reading from the start finds them.
TEST(Text, PrefixAndSuffixOfCharactersMatchAReadingFromTheStart) {
  const std::string texts[] = {
      "",
      "abc",
      "一二三四五六七八九十",
      "sk-ant-\U0001F600\U0001F601\U0001F602\U0001F603",
      std::string(40, 'x') + "\xE4\xB8",                    // a sequence cut short at the end
      "\xF0\x90\x80\x80" + std::string(20, '\x80') + "ab",  // a run of stray continuation bytes
      "abc\xE4\x80\x80\x80\x80\x80",
      "\xE0\x80\x80\xED\xA0\x80\xF4\x90\x80\x80z",  // overlong, surrogate, beyond U+10FFFF
  };
  for (const std::string& s : texts) {
    const auto starts = text::char_starts(s);
    for (std::size_t n = 0; n <= 12; ++n) {
      const std::size_t begin = starts.size() >= n ? (n == 0 ? s.size() : starts[starts.size() - n]) : 0;
      const std::size_t end = n < starts.size() ? starts[n] : s.size();
      EXPECT_EQ(text::suffix_begin(s, n), begin) << testing::PrintToString(s) << " last " << n;
      EXPECT_EQ(text::prefix_end(s, n), end) << testing::PrintToString(s) << " first " << n;
    }
  }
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
