#include "ui/manage/clipboard.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "core/providers.h"
#include "core/text.h"
#include "ui/manage/banners.h"
#include "ui/manage/edit_form.h"
#include "ui/manage/form.h"
#include "ui/manage/manage_app.h"

namespace vesk::ui {

// ---------------- patterns ----------------

struct Pattern::Code {
  pcre2_code* code = nullptr;
  explicit Code(pcre2_code* c) : code(c) {}
  ~Code() { pcre2_code_free(code); }
  Code(const Code&) = delete;
  Code& operator=(const Code&) = delete;
};

std::optional<Pattern> Pattern::compile(std::string_view source) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), 0, &error, &offset, nullptr);
  if (code == nullptr) return std::nullopt;
  // The JIT makes long texts cheap; where it is not available the interpreter matches the same.
  (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  Pattern p;
  p.code_ = std::make_shared<const Code>(code);
  return p;
}

std::optional<Pattern::Match> Pattern::find(std::string_view text, std::size_t from) const {
  if (!code_ || from > text.size()) return std::nullopt;
  // PCRE2 refuses a null subject even when it is empty.
  static constexpr char empty[] = "";
  const char* subject = text.data() != nullptr ? text.data() : empty;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_->code, nullptr);
  if (data == nullptr) return std::nullopt;
  const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject), text.size(), from, 0, data, nullptr);
  std::optional<Match> found;
  if (rc > 0) {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    Match m;
    m.begin = ov[0];
    m.end = ov[1];
    if (rc >= 2 && ov[2] != PCRE2_UNSET) m.group1 = text.substr(ov[2], ov[3] - ov[2]);
    found = m;
  }
  // No match, or a matching error (a limit): nothing found either way.
  pcre2_match_data_free(data);
  return found;
}

namespace {

// White space in the patterns is ASCII's: space, tab, line feed, vertical tab, form feed and
// carriage return. Everything else, Chinese text and full-width punctuation included, is not.
constexpr std::string_view WS = " \\t\\n\\x0B\\f\\r";

std::string quoted_literal(std::string_view s) { return "\\Q" + std::string(s) + "\\E"; }

Pattern compile_fixed(const std::string& source) {
  auto p = Pattern::compile(source);
  // The fixed patterns are the program's own; one that does not compile is a programming error.
  if (!p) std::abort();
  return std::move(*p);
}

// ---------------- named values ----------------

// The characters of a run: every character but the excluded ones, looked up in a table.
class CharClass {
 public:
  constexpr explicit CharClass(std::string_view excluded) {
    in_.fill(true);
    for (const char c : excluded) in_[static_cast<unsigned char>(c)] = false;
  }

  // The end of the run of the class that starts at `at`.
  [[nodiscard]] std::size_t run_end(std::string_view text, std::size_t at) const {
    const auto end = std::find_if(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(),
                                  [this](char c) { return !in_[static_cast<unsigned char>(c)]; });
    return static_cast<std::size_t>(end - text.begin());
  }

 private:
  std::array<bool, 256> in_{};
};

// What an unquoted value is made of: anything but white space and a double quote.
constexpr CharClass UNQUOTED(" \t\n\v\f\r\"");

// The forms of a named value found by pattern: the first character of KEY=v (the value runs on
// as UNQUOTED), "KEY": "v" and KEY: v.
struct EnvPatterns {
  std::optional<Pattern> unquoted;
  std::optional<Pattern> json;
  std::optional<Pattern> yaml;
};

EnvPatterns compile_env_patterns(std::string_view key) {
  const std::string k(key);
  const std::string ws(WS);
  return EnvPatterns{
      Pattern::compile(k + "=([^" + ws + "\"])"),
      Pattern::compile("\"" + k + "\":[" + ws + "]*\"([^\"]+)\""),
      Pattern::compile(k + ":[" + ws + "]*\"?([^" + ws + "\"',}]+)\"?"),
  };
}

// The four variables the import reads have their patterns compiled once; any other key is
// compiled for the call.
const EnvPatterns& env_patterns(std::string_view key, EnvPatterns& scratch) {
  static const std::array<std::pair<std::string_view, EnvPatterns>, 4> imported{{
      {"ANTHROPIC_BASE_URL", compile_env_patterns("ANTHROPIC_BASE_URL")},
      {"ANTHROPIC_AUTH_TOKEN", compile_env_patterns("ANTHROPIC_AUTH_TOKEN")},
      {"ANTHROPIC_API_KEY", compile_env_patterns("ANTHROPIC_API_KEY")},
      {"CLAUDE_CODE_OAUTH_TOKEN", compile_env_patterns("CLAUDE_CODE_OAUTH_TOKEN")},
  }};
  for (const auto& [name, patterns] : imported) {
    if (name == key) return patterns;
  }
  scratch = compile_env_patterns(key);
  return scratch;
}

// Where a name first stands in a text. A paste may repeat another name, and so the letters the
// names share, every few characters: a search that stops at each place of the name's first letter
// would stop every few characters; Boyer-Moore-Horspool skips by what the text holds.
std::size_t find_name(std::string_view text, std::string_view name) {
  const auto found =
      std::search(text.begin(), text.end(), std::boyer_moore_horspool_searcher(name.begin(), name.end()));
  return found == text.end() ? std::string_view::npos : static_cast<std::size_t>(found - text.begin());
}

// ---------------- shell words ----------------

// A shell word is made of bare runs (no white space, quote, backslash or operator character of
// the shell) and quoted pieces: a double-quoted piece with backslash escapes inside, a
// single-quoted piece, or a backslash with the character it escapes. So abc"def", 'a b'c and
// 'it'\''s are each one word. It ends at unquoted white space, at an operator character and at
// a quote that does not close.
//
// It is read by hand rather than by a pattern: tried at every assignment of a name, a pattern
// runs on over the bare run behind it each time, and a text of many assignments without white
// space between them (a name pasted a thousand times) then costs time in the square of its
// length. Read here, every character is looked at a bounded number of times.
constexpr CharClass BARE(" \t\n\v\f\r\"'\\|&;<>()");

bool starts_quoted_piece(char c) { return c == '"' || c == '\'' || c == '\\'; }

class ShellWordReader {
 public:
  explicit ShellWordReader(std::string_view text) : text_(text) {}

  // The end of the bare run that starts at `at`.
  [[nodiscard]] std::size_t bare_end(std::size_t at) const { return BARE.run_end(text_, at); }

  // The end of the quoted piece that starts at `at`; none when it does not close.
  [[nodiscard]] std::optional<std::size_t> quoted_end(std::size_t at) {
    const char c = text_[at];
    if (c == '\\') return at + 1 < text_.size() ? std::optional(at + 2) : std::nullopt;
    std::size_t& unclosed = c == '\'' ? single_unclosed_ : double_unclosed_;
    if (at >= unclosed) return std::nullopt;
    const std::optional<std::size_t> end = c == '\'' ? single_quoted_end(at) : double_quoted_end(at);
    if (!end) unclosed = at;
    return end;
  }

 private:
  [[nodiscard]] std::optional<std::size_t> single_quoted_end(std::size_t at) const {
    const std::size_t close = text_.find('\'', at + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return close + 1;
  }

  [[nodiscard]] std::optional<std::size_t> double_quoted_end(std::size_t at) const {
    for (std::size_t i = at + 1; i < text_.size(); ++i) {
      if (text_[i] == '"') return i + 1;
      if (text_[i] == '\\' && ++i == text_.size()) break;
    }
    return std::nullopt;
  }

  std::string_view text_;
  // A piece that runs unclosed to the end of the text tells of every later one of its kind: no
  // single quote follows an unclosed single-quoted piece; every double quote after an unclosed
  // double-quoted piece is an escaped one inside it, so a piece that begins at such a quote reads
  // on just as the first one from behind it, and does not close either. Each kind of piece is
  // thus read to the end of the text at most once.
  std::size_t single_unclosed_ = std::string_view::npos;
  std::size_t double_unclosed_ = std::string_view::npos;
};

// The word of the leftmost assignment KEY=word at or after `from` whose word has a quoted piece
// after its first bare run, as written: quotes, escapes and all.
std::optional<std::string_view> quoted_assignment(std::string_view text, std::string_view key, std::size_t from) {
  // A quoted piece begins with a quote or a backslash: a text without one after the name has no
  // such word, and its bare runs are not read through.
  const std::string_view rest = text.substr(from);
  if (std::ranges::none_of(std::string_view("\"'\\"), [&](char c) { return rest.find(c) != std::string_view::npos; })) {
    return std::nullopt;
  }
  ShellWordReader reader(text);
  const std::string assignment = std::string(key) + "=";
  std::size_t at = text.find(assignment, from);
  while (at != std::string_view::npos) {
    const std::size_t value = at + assignment.size();
    const std::size_t stop = reader.bare_end(value);
    std::optional<std::size_t> end;
    if (stop < text.size() && starts_quoted_piece(text[stop])) end = reader.quoted_end(stop);
    if (end) {
      for (;;) {
        const std::size_t bare = reader.bare_end(*end);
        end = bare;
        if (bare == text.size() || !starts_quoted_piece(text[bare])) break;
        const std::optional<std::size_t> piece = reader.quoted_end(bare);
        if (!piece) break;
        end = piece;
      }
      return text.substr(value, *end - value);
    }
    // A later assignment whose value starts inside this one's bare run, or right behind it, reads
    // on to the same character and fails there as this one did.
    at = text.find(assignment, stop - key.size());
  }
  return std::nullopt;
}

// The value of a shell word as a POSIX shell reads it: unquoted characters stand for themselves;
// single quotes keep every character; inside double quotes a backslash escapes only "$", "`",
// double quote, backslash and a line feed (which it removes with itself) and stands for itself
// before anything else; outside quotes a backslash escapes the next character (a line feed again
// vanishing with it).
std::string read_shell_word(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  std::size_t i = 0;
  while (i < word.size()) {
    const char c = word[i++];
    if (c == '\'') {
      const std::size_t close = word.find('\'', i);
      const std::size_t end = close == std::string_view::npos ? word.size() : close;
      out.append(word.substr(i, end - i));
      i = end + 1;
    } else if (c == '"') {
      while (i < word.size() && word[i] != '"') {
        if (word[i] == '\\' && i + 1 < word.size()) {
          const char next = word[i + 1];
          if (next == '\n') {
            i += 2;
            continue;
          }
          if (next == '$' || next == '`' || next == '"' || next == '\\') {
            out += next;
            i += 2;
            continue;
          }
        }
        out += word[i++];
      }
      ++i;  // the closing quote
    } else if (c == '\\' && i < word.size()) {
      if (word[i] != '\n') out += word[i];
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// ASCII is valid UTF-8; the check of every character is left to the values that hold others. A
// value read from a long paste can be as long as the paste, and an OR over its bytes runs many
// bytes a step where the check goes one character at a time.
bool is_ascii(std::string_view s) {
  unsigned char any = 0;
  for (const char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

std::string valid_utf8(std::string s) {
  if (is_ascii(s) || text::is_valid_utf8(s)) return s;
  return text::lossy_utf8(s);
}

template <class Next, class Less>
std::vector<std::string> ranked_candidates(const Pattern& pattern, std::string_view text, Next next, Less rank_less) {
  PatternMatches matches(pattern, text);
  std::vector<std::string> list;
  while (auto c = next(matches)) list.push_back(std::move(*c));
  std::stable_sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  std::stable_sort(list.begin(), list.end(), rank_less);
  return list;
}

}  // namespace

const Pattern& url_regex() {
  static const Pattern p = compile_fixed("https?://[^" + std::string(WS) + "\"'<>\\]},]+");
  return p;
}

const Pattern& api_key_regex() {
  static const Pattern p = compile_fixed("(?:" + quoted_literal(SECRET_KEY_PREFIX) + "|" +
                                         quoted_literal(RELAY_KEY_PREFIX) + ")[A-Za-z0-9_\\-]{20,}");
  return p;
}

std::optional<std::string> extract_env_value(std::string_view text, std::string_view key) {
  // Every form holds the name, so none matches in a text without it, nor before it (but for the
  // quote that opens a JSON member's name).
  const std::size_t first = find_name(text, key);
  if (first == std::string_view::npos) return std::nullopt;
  EnvPatterns scratch;
  const EnvPatterns& patterns = env_patterns(key, scratch);
  // The shell form begins as the unquoted one does: a key that does not make that pattern has
  // neither.
  if (patterns.unquoted) {
    if (const std::optional<std::string_view> word = quoted_assignment(text, key, first)) {
      return read_shell_word(*word);
    }
    if (const std::optional<Pattern::Match> m = patterns.unquoted->find(text, first); m && m->group1) {
      const auto value = static_cast<std::size_t>(m->group1->data() - text.data());
      return std::string(text.substr(value, UNQUOTED.run_end(text, value) - value));
    }
  }
  for (const std::optional<Pattern>* pattern : {&patterns.json, &patterns.yaml}) {
    if (!*pattern) continue;
    const std::optional<Pattern::Match> m = (*pattern)->find(text, first > 0 ? first - 1 : 0);
    if (m && m->group1) return std::string(*m->group1);
  }
  return std::nullopt;
}

std::optional<std::string_view> PatternMatches::next() {
  auto m = pattern_->find(text_, from_);
  if (!m) {
    from_ = text_.size() + 1;
    return std::nullopt;
  }
  // An empty match moves on by one byte, so that the iteration always ends.
  from_ = m->end > m->begin ? m->end : m->end + 1;
  return text_.substr(m->begin, m->end - m->begin);
}

std::optional<std::string> next_url_candidate(PatternMatches& matches) {
  auto m = matches.next();
  if (!m) return std::nullopt;
  std::string_view url = *m;
  while (!url.empty() && (url.back() == '/' || url.back() == '"' || url.back() == '\'' || url.back() == ',')) {
    url.remove_suffix(1);
  }
  return std::string(url);
}

std::optional<std::string> next_key_candidate(PatternMatches& matches) {
  auto m = matches.next();
  if (!m) return std::nullopt;
  return std::string(*m);
}

int url_candidate_rank(std::string_view url) {
  if (contains(url, MINIMAX_CN_DOMAIN) || contains(url, MINIMAX_INTL_DOMAIN) || contains(url, "minimax")) return 0;
  if (contains(url, GLM_DOMAIN)) return 1;
  if (contains(url, ANTHROPIC_DOMAIN)) return 2;
  return 3;
}

int key_candidate_rank(std::string_view key) { return key.starts_with(SECRET_KEY_PREFIX) ? 0 : 1; }

bool url_candidate_is_less(std::string_view a, std::string_view b) {
  return url_candidate_rank(a) < url_candidate_rank(b);
}

bool key_candidate_is_less(std::string_view a, std::string_view b) {
  return key_candidate_rank(a) < key_candidate_rank(b);
}

std::vector<std::string> url_candidates(std::string_view text) {
  return ranked_candidates(url_regex(), text, next_url_candidate,
                           [](const std::string& a, const std::string& b) { return url_candidate_is_less(a, b); });
}

std::vector<std::string> key_candidates(std::string_view text) {
  return ranked_candidates(api_key_regex(), text, next_key_candidate,
                           [](const std::string& a, const std::string& b) { return key_candidate_is_less(a, b); });
}

std::size_t provider_of_url(std::string_view url) {
  switch (url_candidate_rank(url)) {
    case 0: return PROVIDER_MINIMAX;
    case 1: return PROVIDER_GLM;
    case 2: return PROVIDER_ANTHROPIC;
    default: return PROVIDER_OTHER;
  }
}

RecognisedText recognise_clipboard_text(std::string_view text) {
  RecognisedText r;
  r.url = extract_env_value(text, "ANTHROPIC_BASE_URL");
  if (!r.url) {
    auto urls = url_candidates(text);
    if (!urls.empty()) r.url = std::move(urls.front());
  }
  // The token of the endpoint lines first, then the credentials of the two Anthropic channels'
  // lines, which the export writes under their own names.
  for (const std::string_view name : {"ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY", "CLAUDE_CODE_OAUTH_TOKEN"}) {
    if (r.key) break;
    r.key = extract_env_value(text, name);
  }
  if (!r.key) {
    auto keys = key_candidates(text);
    if (!keys.empty()) r.key = std::move(keys.front());
  }
  if (r.url) r.url = valid_utf8(std::move(*r.url));
  if (r.key) r.key = valid_utf8(std::move(*r.key));
  return r;
}

// ---------------- export ----------------

std::string quote_export_value(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  if (contains(value, "!")) {
    out += '\'';
    for (const char c : value) {
      if (c == '\'') out += "'\\''";
      else out += c;
    }
    out += '\'';
    return out;
  }
  out += '"';
  for (const char c : value) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

namespace {

std::string export_line(std::string_view name, std::string_view value) {
  return "export " + std::string(name) + "=" + quote_export_value(value);
}

std::string endpoint_lines(std::string_view url, std::string_view credential) {
  return export_line("ANTHROPIC_BASE_URL", url) + "\n" + export_line("ANTHROPIC_AUTH_TOKEN", credential);
}

}  // namespace

std::optional<std::string> export_text(const Profile& p) {
  switch (p.auth_channel) {
    case AuthChannel::AnthropicKey: return export_line("ANTHROPIC_API_KEY", p.credential);
    case AuthChannel::AnthropicManualOAuth: return export_line("CLAUDE_CODE_OAUTH_TOKEN", p.credential);
    case AuthChannel::Minimax:
      return endpoint_lines(p.base_url ? std::string_view(*p.base_url) : MINIMAX_CN_ENDPOINT, p.credential);
    case AuthChannel::Glm:
      return endpoint_lines(p.base_url ? std::string_view(*p.base_url) : GLM_ENDPOINT, p.credential);
    case AuthChannel::Custom:
      if (!p.base_url) return std::nullopt;
      return endpoint_lines(*p.base_url, p.credential);
    case AuthChannel::AnthropicSubscription: return std::nullopt;
  }
  return std::nullopt;
}

// ---------------- the shortcuts ----------------

namespace {

bool clipboard_available(const ManageApp& app) {
  return app.services.clipboard_available && app.services.clipboard_available();
}

}  // namespace

void import_clipboard_text(ManageApp& app, std::string_view text) {
  RecognisedText found = recognise_clipboard_text(text);
  open_new_profile_form(app);
  EditForm& form = app.form;
  if (found.url) {
    const std::size_t provider = provider_of_url(*found.url);
    form.provider = provider;
    form.name = PROVIDERS[provider].label;
    if (provider == PROVIDER_MINIMAX) form.minimax_region = contains(*found.url, MINIMAX_INTL_DOMAIN) ? 1 : 0;
    if (provider == PROVIDER_OTHER) form.base_url = *found.url;
  }
  if (found.key) form.credential = *found.key;
  const bool recognised = found.url || found.key;
  app.form_notice.visible = true;
  app.form_notice.shown_at = app.clock.now();
  app.form_notice.text = recognised ? "从剪贴板导入" : "未识别到供应商或密钥";
  app.form_notice.success = recognised;
}

bool import_from_clipboard(ManageApp& app) {
  if (!clipboard_available(app) || !app.services.read_clipboard) return false;
  const std::optional<std::string> text = app.services.read_clipboard();
  if (!text || text->empty()) return false;
  import_clipboard_text(app, *text);
  return true;
}

bool export_selected_profile(ManageApp& app) {
  if (!app.selected_id) return false;
  const Profile* p = find_profile(app.config.profiles, *app.selected_id);
  if (p == nullptr) return false;
  if (p->auth_channel == AuthChannel::AnthropicSubscription) {
    push_banner(app, banner_subscription_has_no_env(app.clock));
    return false;
  }
  const std::optional<std::string> lines = export_text(*p);
  if (!lines) return false;
  if (!clipboard_available(app)) return false;
  if (app.services.write_clipboard && app.services.write_clipboard(*lines)) push_banner(app, banner_copied(app.clock));
  return true;
}

}  // namespace vesk::ui
