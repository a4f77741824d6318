// Paths of Claude Code's files and the JSON document rules shared by both of them.
#include "core/claude.h"

#include <atomic>
#include <memory>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/log.h"
#include "core/paths.h"

namespace vesk {
namespace {

using Path = std::filesystem::path;

// A path computed from the home directory on the first successful call and kept for the run.
// Two threads racing on the first call may both compute it; the first one stored is kept.
template <class Compute>
Result<Path> cached_home_path(std::atomic<const Path*>& cache, Compute compute) {
  // The acquire load pairs with the acq_rel exchange below, so a pointer seen here points at a
  // fully built path.
  if (const Path* cached = cache.load(std::memory_order_acquire)) return *cached;
  // A failed home lookup is not cached, so the next call tries again.
  VESK_TRY(const auto home, home_dir());
  auto* computed = new Path(compute(home));
  const Path* expected = nullptr;
  // On failure, expected receives the stored pointer: the loser deletes its own copy and returns
  // the winner's path.
  if (!cache.compare_exchange_strong(expected, computed, std::memory_order_acq_rel)) {
    delete computed;
    return *expected;
  }
  return *computed;
}

// One cache per path, null until the first successful computation; the stored path is freed only
// by the testing reset.
std::atomic<const Path*> g_settings_path{nullptr};
std::atomic<const Path*> g_claude_json_path{nullptr};

// The deepest nesting of arrays and objects in the text, stopping as soon as it passes the
// limit. Brackets inside strings do not count.
bool nesting_exceeds(std::string_view text, std::size_t limit) {
  // Closing brackets at depth zero are ignored, so the unsigned counter cannot wrap.
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    // Escape tracking keeps a '\"' inside a string from ending it.
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        // Example: with a limit of 2, the third '[' of "[[[1]]]" raises depth to 3 and the scan
        // returns true at once.
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

}  // namespace

Result<SharedFile*> claude_settings_file() {
  // The slot lives for the whole run and is handed to shared_file_in along with the cached path
  // and a display name.
  static std::unique_ptr<SharedFile> slot;
  VESK_TRY(const Path path, claude_settings_path());
  return &shared_file_in(slot, path, "settings.json", log::target::claude);
}

Result<SharedFile*> claude_json_file() {
  static std::unique_ptr<SharedFile> slot;
  VESK_TRY(const Path path, claude_json_path());
  return &shared_file_in(slot, path, "~/.claude.json", log::target::claude);
}

Result<Path> claude_settings_path() {
  return cached_home_path(g_settings_path, [](const Path& home) { return home / ".claude" / "settings.json"; });
}

Result<Path> claude_json_path() {
  return cached_home_path(g_claude_json_path, [](const Path& home) { return home / ".claude.json"; });
}

// Results already returned are copies of the paths, and the next call computes the paths anew.
void reset_claude_path_caches_for_testing() {
  delete g_settings_path.exchange(nullptr, std::memory_order_acq_rel);
  delete g_claude_json_path.exchange(nullptr, std::memory_order_acq_rel);
}

Result<nlohmann::json> parse_json_document(std::string_view text) {
  // The depth check runs before parsing, so a document nested too deeply fails without being
  // parsed.
  if (nesting_exceeds(text, MAX_JSON_DEPTH)) {
    return fail(fmt::format("JSON 嵌套层级超过 {} 层", MAX_JSON_DEPTH));
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // Parse errors become failures carrying the library's message.
    return fail(e.what());
  }
}

Result<std::optional<nlohmann::json>> read_json_document(const Path& path, std::string_view read_context,
                                                         std::string_view parse_context) {
  // A probe failure gets the read context; an absent file gives an empty optional, not an error.
  VESK_TRY(const auto presence, with_reason(fs::probe(path), std::string(read_context)));
  if (presence == fs::Presence::Absent) return std::optional<nlohmann::json>();
  VESK_TRY(const auto text, with_reason(fs::read_text_file(path), std::string(read_context)));
  VESK_TRY(auto document, with_context(parse_json_document(text), std::string(parse_context)));
  return std::optional<nlohmann::json>(std::move(document));
}

Result<std::string> render_json_document(const nlohmann::json& document) {
  try {
    // An indent of 2 and the strict handler mean invalid UTF-8 in a string throws, which is turned
    // into a failure; non-ASCII text is written raw.
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return fail(Error(e.what()).context("JSON 文本不是有效的 UTF-8"));
  }
}

}  // namespace vesk

namespace vesk {

Result<bool> change_json_file(SharedFile& file, const JsonChange& how, const JsonEdit& edit) {
  // The document of the version last read: none for no file.
  std::optional<Result<std::optional<nlohmann::json>>> document;
  const auto parsed = [&](Result<std::string> text) -> Result<std::optional<nlohmann::json>> {
    VESK_TRY(const auto bytes, with_reason(std::move(text), std::string(how.read_context)));
    VESK_TRY(auto value, with_context(parse_json_document(bytes), std::string(how.parse_context)));
    return std::optional<nlohmann::json>(std::move(value));
  };
  HeldVersion held;
  const ChangeSteps steps{
      .reader =
          VersionReader{
              .read =
                  [&](const Look& look) {
                    if (look.hold) {
                      // With a hold, the text is read through the held descriptor, so it belongs
                      // to the version held.
                      document = parsed(fs::read_open_text_file(look.hold->fd()));
                      return document->has_value();
                    }
                    // No status (nothing there, or a status that cannot be read: a loop of links).
                    auto presence =
                        look.identity ? Result<fs::Presence>(fs::Presence::Present) : fs::probe(file.path());
                    if (!presence) {
                      // A probe failure is recorded with the read context and makes read return
                      // false.
                      document = fail(with_reason(std::move(presence), std::string(how.read_context)).error());
                    } else if (*presence == fs::Presence::Present) {
                      document = parsed(fs::read_text_file(file.path()));
                    } else {
                      // An absent file is a successful read of no document; edit receives an empty
                      // optional.
                      document = std::optional<nlohmann::json>();
                    }
                    return document->has_value();
                  },
              .take = [](bool) {},
          },
      .make = [&](bool to_write) -> Result<std::optional<std::string>> {
        if (!to_write) return std::optional<std::string>();
        // A failed read surfaces here only when a write is wanted.
        if (!document->has_value()) return fail(document->error());
        // Each version read is edited once: a version that lands before the write is read anew.
        VESK_TRY(const auto changed, edit(std::move(**document)));
        // When edit reports no change, nothing is rendered or written.
        if (!changed) return std::optional<std::string>();
        VESK_TRY(auto bytes, render_json_document(*changed));
        return std::optional<std::string>(std::move(bytes));
      },
      .write = [&](std::string_view bytes, const fs::Identity& made_on,
                   const fs::VersionHold* hold) -> Result<fs::WrittenOver> {
        // The parent directory is created only when the caller asks for it and it is absent.
        if (how.create_directory) {
          const Path dir = file.path().parent_path();
          VESK_TRY(const auto presence, fs::probe(dir));
          if (presence == fs::Presence::Absent) VESK_TRY_VOID(with_reason(fs::create_directories(dir), "创建目录失败"));
        }
        return replace_version(file, bytes, made_on, hold);
      },
      .worth_waiting = {},
      .make_waits = false,
  };
  return change_shared_file(file, held, {}, steps);
}

}  // namespace vesk
