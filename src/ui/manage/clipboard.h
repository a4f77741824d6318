// The window's clipboard shortcuts: a new profile from pasted text (Ctrl+V), the selected
// profile copied as shell export lines (Ctrl+C).
//
// The recognition of pasted text and the export text are pure functions of their arguments,
// usable without a window. The patterns are PCRE2 patterns in byte mode, compiled once per
// process on first use and only read afterwards; the shell words and the long runs of a value
// are read by hand. Pasted text is read byte for byte, so NUL bytes and invalid UTF-8 are
// ordinary bytes, and a long text costs time linear in its length, whatever it repeats.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/profile.h"

namespace vesk::ui {

struct ManageApp;

// ---------------- the shortcuts ----------------

// Each returns whether it handled the key press; an unhandled press goes on to the GUI.
//
// Reads the clipboard and opens the sheet with a new-profile form filled from what it recognised,
// with its notice. Unhandled when the clipboard cannot be opened or holds no (or empty) text.
bool import_from_clipboard(ManageApp& app);
// Writes the selected profile as export lines and shows "已复制到剪贴板" when the write succeeds.
// Unhandled without a selected profile, for a subscription profile (which shows its info banner
// instead), for a custom profile without a base URL and when the clipboard cannot be opened.
bool export_selected_profile(ManageApp& app);

// The import without the clipboard: fills and opens the form from a text (steps after reading).
void import_clipboard_text(ManageApp& app, std::string_view text);

// ---------------- recognition ----------------

// A compiled pattern (8-bit, byte mode).
class Pattern {
 public:
  // None when the pattern does not compile.
  [[nodiscard]] static std::optional<Pattern> compile(std::string_view source);

  struct Match {
    std::size_t begin = 0;  // the whole match [begin, end)
    std::size_t end = 0;
    std::optional<std::string_view> group1;  // the first capture group, when it took part
  };
  // The leftmost match starting at or after `from`.
  [[nodiscard]] std::optional<Match> find(std::string_view text, std::size_t from = 0) const;

 private:
  struct Code;
  std::shared_ptr<const Code> code_;
};

// "http", an optional "s", "://", then every following character up to ASCII white space, a
// double or single quote, "<", ">", "]", "}" or ",".
[[nodiscard]] const Pattern& url_regex();
// A key prefix (SECRET_KEY_PREFIX or RELAY_KEY_PREFIX) and 20 or more ASCII letters, digits,
// "_" or "-".
[[nodiscard]] const Pattern& api_key_regex();

// The value a text assigns to a variable, by the first of four forms that matches anywhere in
// the text: KEY= followed by a shell word with a quoted piece ("v", 'v', 'it'\''s', abc"def",
// 'a b'c, a\ b), read as a POSIX shell reads it; KEY=v; "KEY": "v"; KEY: v. The last three are
// returned as captured, untrimmed. The key is a variable's name (letters, digits and "_"); it
// stands in the patterns as written, so a key that is not a pattern finds nothing.
[[nodiscard]] std::optional<std::string> extract_env_value(std::string_view text, std::string_view key);

// The non-overlapping matches of a pattern in a text, left to right.
class PatternMatches {
 public:
  PatternMatches(const Pattern& pattern, std::string_view text) : pattern_(&pattern), text_(text) {}
  [[nodiscard]] std::optional<std::string_view> next();

 private:
  const Pattern* pattern_;
  std::string_view text_;
  std::size_t from_ = 0;
};

// The next URL match with every trailing "/", double quote, single quote and "," removed.
[[nodiscard]] std::optional<std::string> next_url_candidate(PatternMatches& matches);
// The next key match, unchanged.
[[nodiscard]] std::optional<std::string> next_key_candidate(PatternMatches& matches);

// 0 MiniMax (either domain, or the word "minimax"), 1 GLM, 2 Anthropic, 3 anything else.
[[nodiscard]] int url_candidate_rank(std::string_view url);
// 0 for a key starting with SECRET_KEY_PREFIX, else 1.
[[nodiscard]] int key_candidate_rank(std::string_view key);
[[nodiscard]] bool url_candidate_is_less(std::string_view a, std::string_view b);
[[nodiscard]] bool key_candidate_is_less(std::string_view a, std::string_view b);

// Every candidate of a text, best first: byte order, duplicates removed, then stably by rank.
[[nodiscard]] std::vector<std::string> url_candidates(std::string_view text);
[[nodiscard]] std::vector<std::string> key_candidates(std::string_view text);

// The row of PROVIDERS a URL belongs to, by the same tests as its rank.
[[nodiscard]] std::size_t provider_of_url(std::string_view url);

// What a pasted text holds: the base URL (the value of ANTHROPIC_BASE_URL, else the best URL
// candidate) and the key (the value of ANTHROPIC_AUTH_TOKEN, else of ANTHROPIC_API_KEY, else of
// CLAUDE_CODE_OAUTH_TOKEN, else the best key candidate). The export's lines therefore come back
// with exactly the values they were written from.
// Values that are not valid UTF-8 come back with U+FFFD in place of the invalid bytes.
struct RecognisedText {
  std::optional<std::string> url;
  std::optional<std::string> key;
  bool operator==(const RecognisedText&) const = default;
};
[[nodiscard]] RecognisedText recognise_clipboard_text(std::string_view text);

// ---------------- export ----------------

// A value as a shell reads it back exactly: in single quotes (a single quote written as '\'')
// when it holds "!", which an interactive shell expands even between double quotes; otherwise in
// double quotes with a backslash before each backslash, double quote, "$" and backquote.
[[nodiscard]] std::string quote_export_value(std::string_view value);
// The export lines of a profile, joined by line feeds without a final one. None for a
// subscription profile and for a custom profile without a base URL.
[[nodiscard]] std::optional<std::string> export_text(const Profile& profile);

}  // namespace vesk::ui
