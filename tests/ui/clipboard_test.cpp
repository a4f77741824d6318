// Clipboard import and export without a window: the named-value patterns and their order, the
// URL and key candidates with their ranks, the form the import fills, the export lines per
// channel and their quoting, and pasted text that is large, long, binary or not UTF-8.
#include <array>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/providers.h"
#include "headless.h"
#include "support/temp_home.h"
#include "ui/manage/clipboard.h"
#include "ui/manage/edit_form.h"
#include "ui/manage/form.h"
#include "ui/manage/manage_app.h"

extern char** environ;

namespace vesk::testing {
namespace {

using namespace ui;

const std::string KEY20 = "abcdefghijklmnopqrst";  // exactly 20 key characters

}  // namespace
}  // namespace vesk::testing

namespace vesk::ui {
void PrintTo(const RecognisedText& r, std::ostream* os) {
  *os << "url=" << (r.url ? *r.url : "none") << " key=" << (r.key ? *r.key : "none");
}
}  // namespace vesk::ui

namespace vesk::testing {
namespace {

// ---------------- named values ----------------

struct EnvCase {
  const char* name;
  std::string text;
  std::optional<std::string> expected;
};

void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.name; }

class ExtractEnvValue : public ::testing::TestWithParam<EnvCase> {};

TEST_P(ExtractEnvValue, ReadsTheFirstFormThatMatches) {
  EXPECT_EQ(extract_env_value(GetParam().text, "ANTHROPIC_BASE_URL"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ExtractEnvValue,
    ::testing::Values(
        EnvCase{"double_quoted", "export ANTHROPIC_BASE_URL=\"https://a.example/x/\"\n", "https://a.example/x/"},
        EnvCase{"double_quoted_spans_lines", "ANTHROPIC_BASE_URL=\"a b\nc\"", "a b\nc"},
        EnvCase{"unquoted_keeps_trailing_slash", "ANTHROPIC_BASE_URL=https://a.example/ next", "https://a.example/"},
        EnvCase{"single_quoted", "ANTHROPIC_BASE_URL='https://a.example'", "https://a.example"},
        EnvCase{"single_quoted_with_a_quote_piece", "ANTHROPIC_BASE_URL='it'\\''s \"x\" $y `z` \\ !'",
                "it's \"x\" $y `z` \\ !"},
        EnvCase{"double_quoted_escapes", "ANTHROPIC_BASE_URL=\"a\\\"b\\$c\\`d\\\\e\\nf 'g'\"", "a\"b$c`d\\e\\nf 'g'"},
        EnvCase{"double_quoted_line_continuation", "ANTHROPIC_BASE_URL=\"a\\\nb\"", "ab"},
        EnvCase{"quoted_pieces_joined", "ANTHROPIC_BASE_URL=\"a b\"'c d'\\ \\' tail", "a bc d '"},
        EnvCase{"double_quoted_then_bare", "ANTHROPIC_BASE_URL=\"abc\"def", "abcdef"},
        EnvCase{"bare_then_double_quoted", "ANTHROPIC_BASE_URL=abc\"def\"", "abcdef"},
        EnvCase{"single_quoted_then_bare", "ANTHROPIC_BASE_URL='a b'c", "a bc"},
        EnvCase{"bare_quoted_bare", "export ANTHROPIC_BASE_URL=https://\"a.example\"/v1 next", "https://a.example/v1"},
        EnvCase{"escaped_space_in_a_bare_word", "ANTHROPIC_BASE_URL=a\\ b c", "a b"},
        EnvCase{"a_word_ends_at_an_operator", "ANTHROPIC_BASE_URL=\"a\"b;c", "ab"},
        EnvCase{"unclosed_single_quote_is_taken_bare", "ANTHROPIC_BASE_URL='https://a.example", "'https://a.example"},
        EnvCase{"json_member", "{\n  \"ANTHROPIC_BASE_URL\":\n\t \"https://j.example\",\n}", "https://j.example"},
        EnvCase{"yaml_plain", "env:\n  ANTHROPIC_BASE_URL: https://y.example\n", "https://y.example"},
        EnvCase{"yaml_quoted", "ANTHROPIC_BASE_URL: \"https://y.example\"", "https://y.example"},
        EnvCase{"yaml_stops_at_comma_and_brace", "{ANTHROPIC_BASE_URL: https://y.example, x: 1}", "https://y.example"},
        // Pattern 1 is tried over the whole text first: the later, quoted assignment wins.
        EnvCase{"quoted_wins_over_an_earlier_unquoted",
                "ANTHROPIC_BASE_URL=https://first.example\nANTHROPIC_BASE_URL=\"https://second.example\"",
                "https://second.example"},
        EnvCase{"a_longer_name_ending_in_the_key", "MY_ANTHROPIC_BASE_URL=https://m.example", "https://m.example"},
        EnvCase{"empty_quotes_are_an_empty_value", "ANTHROPIC_BASE_URL=\"\"", ""},
        EnvCase{"empty_single_quotes_are_an_empty_value", "ANTHROPIC_BASE_URL=''", ""},
        EnvCase{"empty_value", "ANTHROPIC_BASE_URL= https://late.example", std::nullopt},
        EnvCase{"absent", "https://bare.example", std::nullopt}));

// Assignments of the name one after the other: the shell form is taken at the leftmost of them
// whose word holds a quoted piece, and that word runs on over the names behind it.
const std::string BASE_URL_IS = "ANTHROPIC_BASE_URL=";

INSTANTIATE_TEST_SUITE_P(
    RepeatedNames, ExtractEnvValue,
    ::testing::Values(
        EnvCase{"two_names_then_double_quotes", BASE_URL_IS + BASE_URL_IS + "\"v\"", BASE_URL_IS + "v"},
        EnvCase{"three_names_then_single_quotes", BASE_URL_IS + BASE_URL_IS + BASE_URL_IS + "'v'",
                BASE_URL_IS + BASE_URL_IS + "v"},
        EnvCase{"an_open_double_quote_takes_in_the_next_name", BASE_URL_IS + "\"a" + BASE_URL_IS + "\"v\"",
                "a" + BASE_URL_IS + "v"},
        EnvCase{"an_open_single_quote_takes_in_the_next_name", BASE_URL_IS + "'a " + BASE_URL_IS + "'v'",
                "a " + BASE_URL_IS + "v"},
        EnvCase{"a_bare_run_then_a_quote_that_closes_later", BASE_URL_IS + "a\"b " + BASE_URL_IS + "\"v\"",
                "ab " + BASE_URL_IS + "v"},
        EnvCase{"an_unclosed_single_quote_leaves_a_later_double_quote", BASE_URL_IS + "'a\" " + BASE_URL_IS + "\"v\"",
                "v"},
        EnvCase{"an_operator_ends_the_first_word", BASE_URL_IS + "a|" + BASE_URL_IS + "'v'", "v"},
        EnvCase{"a_bare_value_before_two_quoted_ones",
                BASE_URL_IS + "x " + BASE_URL_IS + "\"v\" " + BASE_URL_IS + "\"w\"", "v"},
        EnvCase{"a_word_stops_at_a_quote_that_does_not_close", BASE_URL_IS + "\"v\"'w", "v"},
        EnvCase{"a_backslash_at_the_end_escapes_nothing", BASE_URL_IS + BASE_URL_IS + "\\", BASE_URL_IS + "\\"},
        EnvCase{"an_escaped_space_keeps_the_names_in_the_word", BASE_URL_IS + "\\ " + BASE_URL_IS, " " + BASE_URL_IS},
        EnvCase{"a_cut_name_before_the_whole_one", "ANTHROPIC_BASE_UR ANTHROPIC_ANTHROPIC_BASE_URL=v", "v"},
        EnvCase{"a_quote_before_the_name_is_no_piece_of_its_word", "'\"\\ " + BASE_URL_IS + "abc", "abc"}));

TEST(ExtractEnvValue, AQuotedValueBehindAMegabyteOfRepeatedNamesTakesThemAll) {
  std::string names;
  while (names.size() < (1u << 20)) names += BASE_URL_IS;
  EXPECT_EQ(extract_env_value(names + "'v'", "ANTHROPIC_BASE_URL"), names.substr(BASE_URL_IS.size()) + "v");
  // A quote that never closes: the unquoted form takes the run up to it.
  EXPECT_EQ(extract_env_value(names + "'v", "ANTHROPIC_BASE_URL"), names.substr(BASE_URL_IS.size()) + "'v");
  EXPECT_EQ(extract_env_value(names, "ANTHROPIC_BASE_URL"), names.substr(BASE_URL_IS.size()));
}

TEST(ExtractEnvValue, AKeyThatIsNotAPatternIsSkipped) {
  EXPECT_EQ(extract_env_value("A(=1", "A("), std::nullopt);
  EXPECT_EQ(extract_env_value("OTHER=1", "OTHER"), "1");
}

// ---------------- URLs ----------------

struct UrlCase {
  const char* name;
  std::string text;
  std::optional<std::string> chosen;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class UrlCandidates : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlCandidates, LowestRankThenSmallestInByteOrder) {
  const auto list = url_candidates(GetParam().text);
  const std::optional<std::string> chosen = list.empty() ? std::nullopt : std::optional(list.front());
  EXPECT_EQ(chosen, GetParam().chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlCandidates,
    ::testing::Values(
        UrlCase{"trailing_slashes_go", "see https://api.example.com/v1// here", "https://api.example.com/v1"},
        UrlCase{"plain_http", "http://localhost:8080/", "http://localhost:8080"},
        UrlCase{"stops_at_quotes_and_brackets", "<https://a.example/x>\"", "https://a.example/x"},
        UrlCase{"stops_at_brace_bracket_comma", "[https://a.example],{https://b.example}", "https://a.example"},
        UrlCase{"glm_wins_even_when_last", "https://a.example https://open.bigmodel.cn/api/anthropic",
                "https://open.bigmodel.cn/api/anthropic"},
        UrlCase{"minimax_wins_over_glm", "https://open.bigmodel.cn https://api.minimax.io/anthropic",
                "https://api.minimax.io/anthropic"},
        UrlCase{"the_word_minimax_counts", "https://anthropic.com https://minimax-proxy.example",
                "https://minimax-proxy.example"},
        UrlCase{"anthropic_over_unknown", "https://zz.example https://api.anthropic.com", "https://api.anthropic.com"},
        UrlCase{"byte_order_not_text_order", "https://zeta.example https://alpha.example", "https://alpha.example"},
        UrlCase{"runs_on_into_chinese_text", "地址 https://a.example/path，然后", "https://a.example/path，然后"},
        UrlCase{"ascii_whitespace_ends_it", "https://a.example\tx", "https://a.example"},
        UrlCase{"no_scheme_no_candidate", "api.example.com ftp://x.example", std::nullopt}));

TEST(UrlCandidates, SortedDeduplicatedAndRanked) {
  const auto list = url_candidates(
      "https://zeta.example https://api.anthropic.com https://alpha.example/ https://alpha.example "
      "https://open.bigmodel.cn https://api.minimaxi.com");
  EXPECT_EQ(list,
            (std::vector<std::string>{"https://api.minimaxi.com", "https://open.bigmodel.cn",
                                      "https://api.anthropic.com", "https://alpha.example", "https://zeta.example"}));
}

TEST(UrlCandidates, RanksAreCaseSensitiveSubstringTests) {
  EXPECT_EQ(url_candidate_rank("https://api.minimaxi.com"), 0);
  EXPECT_EQ(url_candidate_rank("https://api.minimax.io"), 0);
  EXPECT_EQ(url_candidate_rank("https://x/minimax"), 0);
  EXPECT_EQ(url_candidate_rank("https://x/MiniMax"), 3);
  EXPECT_EQ(url_candidate_rank("https://open.bigmodel.cn"), 1);
  EXPECT_EQ(url_candidate_rank("https://api.anthropic.com"), 2);
  EXPECT_EQ(url_candidate_rank("https://example.com"), 3);
  EXPECT_TRUE(url_candidate_is_less("https://bigmodel.cn", "https://anthropic.com"));
  EXPECT_FALSE(url_candidate_is_less("https://a.example", "https://b.example"));
}

TEST(UrlCandidates, TheProviderOfAUrlFollowsTheRank) {
  EXPECT_EQ(provider_of_url("https://api.minimax.io/anthropic"), PROVIDER_MINIMAX);
  EXPECT_EQ(provider_of_url("https://open.bigmodel.cn/api/anthropic"), PROVIDER_GLM);
  EXPECT_EQ(provider_of_url("https://api.anthropic.com"), PROVIDER_ANTHROPIC);
  EXPECT_EQ(provider_of_url("https://relay.example"), PROVIDER_OTHER);
}

TEST(UrlCandidates, MatchesComeLeftToRightWithoutOverlap) {
  PatternMatches m(url_regex(), "x https://a.example/ y http://b.example//, z");
  EXPECT_EQ(next_url_candidate(m), "https://a.example");
  EXPECT_EQ(next_url_candidate(m), "http://b.example");
  EXPECT_EQ(next_url_candidate(m), std::nullopt);
  EXPECT_EQ(next_url_candidate(m), std::nullopt);
}

// ---------------- keys ----------------

struct KeyCase {
  const char* name;
  std::string text;
  std::optional<std::string> chosen;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyCandidates : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyCandidates, SecretPrefixFirstThenByteOrder) {
  const auto list = key_candidates(GetParam().text);
  const std::optional<std::string> chosen = list.empty() ? std::nullopt : std::optional(list.front());
  EXPECT_EQ(chosen, GetParam().chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyCandidates,
    ::testing::Values(KeyCase{"nineteen_is_too_short", "sk-" + KEY20.substr(1), std::nullopt},
                      KeyCase{"twenty_is_enough", "sk-" + KEY20, "sk-" + KEY20},
                      KeyCase{"takes_every_key_character", "key: sk-" + KEY20 + "_-XYZ09!", "sk-" + KEY20 + "_-XYZ09"},
                      KeyCase{"relay_prefix", "token cr_" + KEY20, "cr_" + KEY20},
                      KeyCase{"not_anchored_inside_a_word", "mysk-" + KEY20, "sk-" + KEY20},
                      KeyCase{"secret_prefix_wins_wherever_it_stands", "cr_" + KEY20 + " then sk-" + KEY20 + "Z",
                              "sk-" + KEY20 + "Z"},
                      KeyCase{"byte_order_among_equals", "sk-zz" + KEY20 + " sk-aa" + KEY20, "sk-aa" + KEY20},
                      KeyCase{"other_prefixes_are_not_keys", "pk-" + KEY20 + " sk_" + KEY20, std::nullopt}));

TEST(KeyCandidates, RanksByTheSecretPrefix) {
  EXPECT_EQ(key_candidate_rank("sk-ant-api03-x"), 0);
  EXPECT_EQ(key_candidate_rank("cr_x"), 1);
  EXPECT_TRUE(key_candidate_is_less("sk-b", "cr_a"));
  EXPECT_FALSE(key_candidate_is_less("cr_a", "sk-b"));
}

// ---------------- recognition ----------------

TEST(Recognise, NamedValuesWinOverCandidates) {
  const std::string text =
      "ANTHROPIC_BASE_URL=https://relay.example/\nANTHROPIC_AUTH_TOKEN=short\n"
      "https://open.bigmodel.cn sk-" +
      KEY20;
  const RecognisedText r = recognise_clipboard_text(text);
  EXPECT_EQ(r.url, "https://relay.example/");
  EXPECT_EQ(r.key, "short");
}

TEST(Recognise, TheAnthropicCredentialsAreReadByNameAfterTheToken) {
  EXPECT_EQ(recognise_clipboard_text("ANTHROPIC_API_KEY=plainsecret sk-" + KEY20).key, "plainsecret");
  EXPECT_EQ(recognise_clipboard_text("CLAUDE_CODE_OAUTH_TOKEN='tok en' sk-" + KEY20).key, "tok en");
  EXPECT_EQ(recognise_clipboard_text("CLAUDE_CODE_OAUTH_TOKEN=o\nANTHROPIC_API_KEY=k").key, "k");
  EXPECT_EQ(recognise_clipboard_text("ANTHROPIC_API_KEY=k\nANTHROPIC_AUTH_TOKEN=t").key, "t");
  EXPECT_EQ(recognise_clipboard_text("OTHER_KEY=plainsecret").key, std::nullopt);
}

// ---------------- the import's form ----------------

class ImportTest : public ::testing::Test {
 protected:
  ImportTest() : app(ManageApp::create(LoadedConfig{}, false, services())) { clock.install(app.clock); }

  ManageServices services() {
    ManageServices s = world.services();
    s.clipboard_available = [this] { return available; };
    s.read_clipboard = [this] { return clipboard; };
    s.write_clipboard = [this](const std::string& t) {
      writes.push_back(t);
      return write_ok;
    };
    return s;
  }

  TempHome home;
  FakeWorld world;
  FakeClock clock;
  bool available = true;
  std::optional<std::string> clipboard;
  std::vector<std::string> writes;
  bool write_ok = true;
  ManageApp app;
};

struct ImportCase {
  const char* name;
  std::string text;
  std::optional<std::size_t> provider;
  std::string form_name;
  std::string base_url;
  std::string credential;
  unsigned region;
  const char* notice;
  bool success;
};

void PrintTo(const ImportCase& c, std::ostream* os) { *os << c.name; }

class ImportFills : public ImportTest, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(ImportFills, TheNewProfileForm) {
  const ImportCase& c = GetParam();
  app.form.name = "left over";
  app.form.editing_id = "old";
  clipboard = c.text;
  ASSERT_TRUE(import_from_clipboard(app));
  EXPECT_TRUE(app.sheet_open);
  EXPECT_EQ(app.form.provider, c.provider);
  EXPECT_EQ(app.form.name, c.form_name);
  EXPECT_EQ(app.form.base_url, c.base_url);
  EXPECT_EQ(app.form.credential, c.credential);
  EXPECT_EQ(app.form.minimax_region, c.region);
  EXPECT_EQ(app.form.editing_id, std::nullopt);
  EXPECT_EQ(app.form.auth_method, AUTH_API_KEY);
  EXPECT_TRUE(app.form.show_secret);
  EXPECT_EQ(app.form_notice.text, c.notice);
  EXPECT_EQ(app.form_notice.success, c.success);
  EXPECT_TRUE(app.form_notice.visible);
  EXPECT_EQ(app.form_notice.shown_at, clock.now);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImportFills,
    ::testing::Values(ImportCase{"key_only", "here: sk-" + KEY20, std::nullopt, "", "", "sk-" + KEY20, REGION_MAINLAND,
                                 "从剪贴板导入", true},
                      ImportCase{"glm",
                                 "export ANTHROPIC_BASE_URL=\"https://open.bigmodel.cn/api/anthropic\"\n"
                                 "export ANTHROPIC_AUTH_TOKEN=\"abc.def\"",
                                 PROVIDER_GLM, "智谱 GLM", "", "abc.def", REGION_MAINLAND, "从剪贴板导入", true},
                      ImportCase{"minimax_international", "https://api.minimax.io/anthropic", PROVIDER_MINIMAX,
                                 "MiniMax", "", "", REGION_INTERNATIONAL, "从剪贴板导入", true},
                      ImportCase{"minimax_by_word_is_mainland", "https://minimax.example/anthropic", PROVIDER_MINIMAX,
                                 "MiniMax", "", "", REGION_MAINLAND, "从剪贴板导入", true},
                      ImportCase{"anthropic", "https://api.anthropic.com sk-ant-" + KEY20, PROVIDER_ANTHROPIC,
                                 "Anthropic", "", "sk-ant-" + KEY20, REGION_MAINLAND, "从剪贴板导入", true},
                      ImportCase{"other_keeps_the_url", "https://relay.example/v1/ cr_" + KEY20, PROVIDER_OTHER, "其他",
                                 "https://relay.example/v1", "cr_" + KEY20, REGION_MAINLAND, "从剪贴板导入", true},
                      ImportCase{"nothing_recognised", "just some words", std::nullopt, "", "", "", REGION_MAINLAND,
                                 "未识别到供应商或密钥", false}));

TEST_F(ImportTest, LeavesThePressToTheGuiWhenThereIsNoText) {
  const EditForm before = app.form;
  available = false;
  clipboard = "https://api.anthropic.com";
  EXPECT_FALSE(import_from_clipboard(app));
  available = true;
  clipboard.reset();
  EXPECT_FALSE(import_from_clipboard(app));
  clipboard = "";
  EXPECT_FALSE(import_from_clipboard(app));
  EXPECT_FALSE(app.sheet_open);
  EXPECT_EQ(app.form, before);
  EXPECT_FALSE(app.form_notice.visible);
}

// ---------------- export ----------------

Profile profile_of(AuthChannel channel, std::string credential, std::optional<std::string> base_url = std::nullopt) {
  Profile p = make_profile("p", "P", channel, std::move(credential));
  p.base_url = std::move(base_url);
  return p;
}

struct ExportCase {
  const char* name;
  Profile profile;
  std::optional<std::string> text;
};

void PrintTo(const ExportCase& c, std::ostream* os) { *os << c.name; }

class ExportText : public ::testing::TestWithParam<ExportCase> {};

TEST_P(ExportText, PerChannel) { EXPECT_EQ(export_text(GetParam().profile), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Channels, ExportText,
    ::testing::Values(
        ExportCase{"api_key", profile_of(AuthChannel::AnthropicKey, "sk-ant-1"),
                   "export ANTHROPIC_API_KEY=\"sk-ant-1\""},
        ExportCase{"oauth_token", profile_of(AuthChannel::AnthropicManualOAuth, "tok"),
                   "export CLAUDE_CODE_OAUTH_TOKEN=\"tok\""},
        ExportCase{"minimax_default", profile_of(AuthChannel::Minimax, "mm"),
                   "export ANTHROPIC_BASE_URL=\"https://api.minimaxi.com/anthropic\"\n"
                   "export ANTHROPIC_AUTH_TOKEN=\"mm\""},
        ExportCase{"minimax_empty_base_url", profile_of(AuthChannel::Minimax, "mm", ""),
                   "export ANTHROPIC_BASE_URL=\"\"\nexport ANTHROPIC_AUTH_TOKEN=\"mm\""},
        ExportCase{"glm_default", profile_of(AuthChannel::Glm, "g"),
                   "export ANTHROPIC_BASE_URL=\"https://open.bigmodel.cn/api/anthropic\"\n"
                   "export ANTHROPIC_AUTH_TOKEN=\"g\""},
        ExportCase{"glm_own_url", profile_of(AuthChannel::Glm, "g", "https://g.example"),
                   "export ANTHROPIC_BASE_URL=\"https://g.example\"\nexport ANTHROPIC_AUTH_TOKEN=\"g\""},
        ExportCase{"custom", profile_of(AuthChannel::Custom, " c ", "https://c.example/v1"),
                   "export ANTHROPIC_BASE_URL=\"https://c.example/v1\"\nexport ANTHROPIC_AUTH_TOKEN=\" c \""},
        ExportCase{"custom_without_url", profile_of(AuthChannel::Custom, "c"), std::nullopt},
        ExportCase{"subscription", profile_of(AuthChannel::AnthropicSubscription, ""), std::nullopt},
        ExportCase{"bang_in_the_credential", profile_of(AuthChannel::Custom, "a!b'c", "https://c.example"),
                   "export ANTHROPIC_BASE_URL=\"https://c.example\"\nexport ANTHROPIC_AUTH_TOKEN='a!b'\\''c'"}));

TEST(QuoteExportValue, DoubleQuotesEscapeWhatTheShellExpands) {
  EXPECT_EQ(quote_export_value("sk-ant_1.2:/x"), "\"sk-ant_1.2:/x\"");
  EXPECT_EQ(quote_export_value("a\"b$c`d\\e"), "\"a\\\"b\\$c\\`d\\\\e\"");
  EXPECT_EQ(quote_export_value(""), "\"\"");
}

TEST(QuoteExportValue, ABangTakesSingleQuotes) {
  EXPECT_EQ(quote_export_value("a!b"), "'a!b'");
  EXPECT_EQ(quote_export_value("it's!"), "'it'\\''s!'");
  EXPECT_EQ(quote_export_value("!$`\"\\"), "'!$`\"\\'");
}

// What /bin/sh prints for `printf %s <quoted>`.
std::string shell_reads(const std::string& quoted) {
  int fds[2];
  if (::pipe(fds) != 0) return "<pipe>";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string program = "/bin/sh";
  std::string flag = "-c";
  std::string script = "printf %s " + quoted;
  char* argv[] = {program.data(), flag.data(), script.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n = 0;
  while (rc == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (rc == 0) ::waitpid(pid, &status, 0);
  return out;
}

TEST(QuoteExportValue, TheShellReadsBackExactlyTheValue) {
  for (const std::string value : {"plain", "with space", "a\"b", "$HOME", "`id`", "back\\slash", "it's", "bang!",
                                  "both!'\"$`\\", "密钥", "tab\tand\nnewline"}) {
    EXPECT_EQ(shell_reads(quote_export_value(value)), value) << value;
  }
}

// Values that mix quoted and unquoted pieces: the import reads each as the shell does.
TEST(ExtractEnvValue, AWordOfQuotedAndUnquotedPiecesIsReadAsTheShellReadsIt) {
  for (const std::string word : {"\"abc\"def", "abc\"def\"", "'a b'c", "a'b'\"c\"d", "'it'\\''s'", "x\\ y\"z\"",
                                 "\"a\\\"b\"'\"'c", "pre\"\"post", "'$HOME'\"\\$x\"", "密\"钥 \"！"}) {
    EXPECT_EQ(extract_env_value("ANTHROPIC_BASE_URL=" + word + " tail", "ANTHROPIC_BASE_URL"), shell_reads(word))
        << word;
  }
}

// ---------------- export, then import ----------------

// Values a credential or a custom endpoint may hold that a shell treats specially.
const std::vector<std::string> AWKWARD_VALUES{
    "pa!ss", "it's", "say \"hi\"",        "$HOME and ${PATH}", "`id`", "back\\slash\\", "with  spaces ", "both!'\"$`\\",
    "!'",    "'",    "tab\tand\nnewline", "密钥 ！",           ""};

struct RoundTripCase {
  const char* name;
  AuthChannel channel;
  std::optional<std::string> base_url;      // the profile's; for Custom it is replaced by each value
  std::optional<std::string> exported_url;  // what the export writes as the base URL, if any
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class ExportThenImport : public ImportTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(ExportThenImport, GivesBackExactlyTheValuesWritten) {
  const RoundTripCase& c = GetParam();
  for (const std::string& value : AWKWARD_VALUES) {
    SCOPED_TRACE(value);
    Profile p = make_profile("p", "P", c.channel, value);
    p.base_url = c.base_url;
    std::optional<std::string> url = c.exported_url;
    if (c.channel == AuthChannel::Custom) p.base_url = url = "https://relay.example/" + value;
    const std::optional<std::string> text = export_text(p);
    ASSERT_TRUE(text);
    const RecognisedText found = recognise_clipboard_text(*text);
    EXPECT_EQ(found.key, value);
    EXPECT_EQ(found.url, url);

    // The same through the shortcut: the new-profile form holds the values.
    clipboard = text;
    ASSERT_TRUE(import_from_clipboard(app));
    EXPECT_EQ(app.form.credential, value);
    if (c.channel == AuthChannel::Custom) {
      EXPECT_EQ(app.form.base_url, *url);
    }
    EXPECT_EQ(app.form_notice.text, "从剪贴板导入");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Channels, ExportThenImport,
    ::testing::Values(RoundTripCase{"api_key", AuthChannel::AnthropicKey, std::nullopt, std::nullopt},
                      RoundTripCase{"oauth_token", AuthChannel::AnthropicManualOAuth, std::nullopt, std::nullopt},
                      RoundTripCase{"minimax_default", AuthChannel::Minimax, std::nullopt,
                                    std::string(MINIMAX_CN_ENDPOINT)},
                      RoundTripCase{"minimax_international", AuthChannel::Minimax, std::string(MINIMAX_INTL_ENDPOINT),
                                    std::string(MINIMAX_INTL_ENDPOINT)},
                      RoundTripCase{"minimax_empty_base_url", AuthChannel::Minimax, std::string(), std::string()},
                      RoundTripCase{"glm_default", AuthChannel::Glm, std::nullopt, std::string(GLM_ENDPOINT)},
                      RoundTripCase{"glm_own_url", AuthChannel::Glm, std::string("https://g.example/it's!"),
                                    std::string("https://g.example/it's!")},
                      RoundTripCase{"custom", AuthChannel::Custom, std::nullopt, std::nullopt}));

TEST(ExportThenImport, TheShellReadsTheLinesAsTheImportDoes) {
  for (const std::string& value : AWKWARD_VALUES) {
    Profile p = make_profile("p", "P", AuthChannel::Custom, value);
    p.base_url = "https://relay.example/" + value;
    const std::string text = *export_text(p);
    // Run the lines, then print both variables.
    const std::string printed = shell_reads("''; unset ANTHROPIC_BASE_URL ANTHROPIC_AUTH_TOKEN\n" + text +
                                            "\nprintf %s \"$ANTHROPIC_BASE_URL|$ANTHROPIC_AUTH_TOKEN\"");
    const RecognisedText found = recognise_clipboard_text(text);
    ASSERT_TRUE(found.url && found.key) << value;
    EXPECT_EQ(printed, *found.url + "|" + *found.key) << value;
  }
}

class ExportSelected : public ImportTest {
 protected:
  void select(Profile p) {
    app.config.profiles.push_back(p);
    app.selected_id = p.id;
  }
};

TEST_F(ExportSelected, WritesTheLinesAndSaysSo) {
  select(profile_of(AuthChannel::Glm, "g"));
  ASSERT_TRUE(export_selected_profile(app));
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], *export_text(app.config.profiles[0]));
  ASSERT_EQ(app.banners.size(), 1u);
  EXPECT_EQ(app.banners[0].message, "已复制到剪贴板");
  EXPECT_EQ(app.banners[0].kind, BannerKind::Success);
  EXPECT_EQ(app.banners[0].duration, 2.0f);
  // Every copy is a banner of its own.
  ASSERT_TRUE(export_selected_profile(app));
  EXPECT_EQ(app.banners.size(), 2u);
  EXPECT_NE(app.banners[0].id, app.banners[1].id);
}

TEST_F(ExportSelected, ARefusedWriteIsHandledWithoutABanner) {
  select(profile_of(AuthChannel::AnthropicKey, "k"));
  write_ok = false;
  EXPECT_TRUE(export_selected_profile(app));
  EXPECT_EQ(writes.size(), 1u);
  EXPECT_TRUE(app.banners.empty());
}

TEST_F(ExportSelected, ASubscriptionShowsItsHintAndLeavesTheClipboard) {
  select(profile_of(AuthChannel::AnthropicSubscription, ""));
  EXPECT_FALSE(export_selected_profile(app));
  EXPECT_TRUE(writes.empty());
  ASSERT_EQ(app.banners.size(), 1u);
  EXPECT_EQ(app.banners[0].message, "订阅(Pro/Max)模式无需配置环境变量");
  EXPECT_EQ(app.banners[0].kind, BannerKind::Info);
  EXPECT_EQ(app.banners[0].duration, 2.0f);
}

TEST_F(ExportSelected, NothingToExportIsUnhandled) {
  EXPECT_FALSE(export_selected_profile(app));  // no selection
  app.selected_id = "gone";
  EXPECT_FALSE(export_selected_profile(app));
  select(profile_of(AuthChannel::Custom, "c"));
  EXPECT_FALSE(export_selected_profile(app));
  app.config.profiles.clear();
  select(profile_of(AuthChannel::Glm, "g"));
  available = false;
  EXPECT_FALSE(export_selected_profile(app));
  EXPECT_TRUE(writes.empty());
  EXPECT_TRUE(app.banners.empty());
}

// ---------------- bad input ----------------

TEST(BadInput, AMegabyteOfMixedTextIsScannedWhole) {
  std::mt19937 rng(7);
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789-_:/.=\" \n\t,{}<>'";
  std::string text;
  text.reserve(1 << 20);
  while (text.size() < (1u << 20)) {
    text += alphabet[rng() % alphabet.size()];
    if (rng() % 4096 == 0) text += " https://x" + std::to_string(rng() % 1000) + ".example ";
  }
  text += " https://open.bigmodel.cn/api sk-" + KEY20;
  const RecognisedText r = recognise_clipboard_text(text);
  EXPECT_EQ(r.url, "https://open.bigmodel.cn/api");
  EXPECT_EQ(r.key, "sk-" + KEY20);
}

TEST(BadInput, OneLongToken) {
  const std::string run(1 << 20, 'a');
  EXPECT_EQ(recognise_clipboard_text(run), RecognisedText{});
  const RecognisedText url = recognise_clipboard_text("https://" + run);
  ASSERT_TRUE(url.url);
  EXPECT_EQ(url.url->size(), run.size() + 8);
  const RecognisedText key = recognise_clipboard_text("sk-" + run);
  ASSERT_TRUE(key.key);
  EXPECT_EQ(key.key->size(), run.size() + 3);
  // A quote opened after the name and never closed.
  EXPECT_EQ(recognise_clipboard_text("ANTHROPIC_BASE_URL=\"" + run).url, std::nullopt);
  // Every prefix, none followed by what makes a match.
  std::string prefixes;
  while (prefixes.size() < (1u << 20)) prefixes += "sk- cr_ http:// ANTHROPIC_AUTH_TOKEN:, ";
  EXPECT_EQ(recognise_clipboard_text(prefixes), RecognisedText{});
}

TEST(BadInput, NulBytesAreOrdinaryBytes) {
  const std::string text = std::string("\0\0https://api.anthropic.com\0tail ", 33) + "sk-" + KEY20;
  const RecognisedText r = recognise_clipboard_text(text);
  EXPECT_EQ(r.url, std::string("https://api.anthropic.com\0tail", 30));
  EXPECT_EQ(r.key, "sk-" + KEY20);
}

TEST(BadInput, InvalidUtf8InAValueBecomesReplacementCharacters) {
  const RecognisedText r = recognise_clipboard_text("\xff\xfe https://a.example/\xc3(x \xe2\x82 sk-" + KEY20);
  EXPECT_EQ(r.url, "https://a.example/\xef\xbf\xbd(x");
  EXPECT_EQ(r.key, "sk-" + KEY20);
}

TEST_F(ImportTest, BadTextStillOpensTheForm) {
  clipboard = std::string(1 << 20, '\xff');
  ASSERT_TRUE(import_from_clipboard(app));
  EXPECT_TRUE(app.sheet_open);
  EXPECT_EQ(app.form_notice.text, "未识别到供应商或密钥");
}

}  // namespace
}  // namespace vesk::testing
