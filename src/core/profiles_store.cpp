/*
 * Reads and writes the saved profile list. Loading prefers profiles.toml and falls back to
 * profiles.json only when the TOML file is absent. Each parser turns a profile, written as a
 * table, object or array, into the same Fields array, and build_profile then applies one set of
 * type and value checks to both formats. Saving renders the TOML text by hand, using toml_string
 * to quote values. It creates the config directory with mode 0700 if that directory is missing.
 * When the state of the existing file is unknown and that file does not parse, its bytes are
 * copied aside first. The file is then either written atomically or passed through
 * replace_version, using the one SharedFile kept by profiles_toml_file.
 */
#include "core/profiles_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>
#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"

namespace vesk {
namespace {

namespace T = log::target;

// A profile's fields by name, in the order in which the array form of a profile lists them.
constexpr std::size_t FIELD_COUNT = 11;
// The positions are part of the format: the array form of a profile lists its values in this
// order, and build_profile reads fixed indices (0–3 required, 4–8 optional strings, 9 test status,
// 10 fingerprint). Reordering this list breaks both.
constexpr std::array<std::string_view, FIELD_COUNT> FIELD_NAMES{
    "id",           "name",       "auth_channel", "credential",  "base_url",    "default_model",
    "sonnet_model", "opus_model", "haiku_model",  "test_status", "config_hash",
};

// This text is used only in the error message for an unknown channel, so it must be kept in step
// with CHANNELS and the alias by hand.
constexpr std::string_view ACCEPTED_CHANNELS =
    "anthropic-key, anthropic-subscription, anthropic-token, anthropic-manual-o-auth, minimax, glm, custom";

constexpr const char* BACKUP_ERROR = "备份 profiles.toml 失败";

// Covers the C0 controls and DEL. Bytes 0x80 and above are not controls here, so multi-byte UTF-8
// text passes through unescaped.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The literal form is chosen only when the value contains a backslash, since a basic string would
// have to double it, and when a literal string can hold the value. That means no control
// characters other than tab and newline, no ''' sequence, and no trailing quote, which would run
// into the closing delimiter. C:\dir becomes 'C:\dir', but a\b' falls back to a basic string.
bool prefers_literal(std::string_view v) {
  if (v.find('\\') == std::string_view::npos) return false;
  for (unsigned char c : v) {
    if (is_control(c) && c != '\t' && c != '\n') return false;
  }
  if (v.find("'''") != std::string_view::npos) return false;
  return !v.ends_with('\'');
}

std::string escape_basic(std::string_view v, bool keep_newlines) {
  std::string out;
  out.reserve(v.size());
  for (unsigned char c : v) {
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += keep_newlines ? "\n" : "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (is_control(c)) out += fmt::format("\\u{:04X}", c);
        else out += static_cast<char>(c);
    }
  }
  return out;
}

void append_line(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += " = ";
  out += toml_string(value);
  out += '\n';
}

// ---- reading: one set of rules over both documents ----

// A field value as the reader sees it: a string, a null (JSON only), or some other type.
struct FieldValue {
  // The TOML reader never produces Null, and text is filled only for String.
  enum Kind { String, Null, Other } kind;
  std::string text;
};

// A profile's field values as read, in field order; an absent field is none.
using Fields = std::array<std::optional<FieldValue>, FIELD_COUNT>;

Error reader_error(std::string detail) { return Error(std::move(detail)); }

// An absent field is reported as missing. Any non-string, including a JSON null, is reported as
// the wrong type.
Result<std::string> required_text(const std::optional<FieldValue>& v, std::string_view key) {
  if (!v) return fail(reader_error(fmt::format("missing field `{}`", key)));
  if (v->kind != FieldValue::String)
    return fail(reader_error(fmt::format("invalid type for `{}`: expected a string", key)));
  return v->text;
}

// An absent field and a null both give an empty optional, while any other non-string is an error;
// base_url = 5 is rejected rather than ignored.
Result<std::optional<std::string>> optional_text(const std::optional<FieldValue>& v, std::string_view key) {
  if (!v || v->kind == FieldValue::Null) return std::optional<std::string>();
  if (v->kind != FieldValue::String)
    return fail(reader_error(fmt::format("invalid type for `{}`: expected a string", key)));
  return std::optional<std::string>(v->text);
}

// Builds a profile from its field values.
Result<Profile> build_profile(const Fields& f) {
  // The presence of all four required fields is checked before any of their types are. A missing
  // credential is therefore reported ahead of a wrongly typed id.
  for (std::size_t i = 0; i < 4; ++i) {
    if (!f[i]) return fail(reader_error(fmt::format("missing field `{}`", FIELD_NAMES[i])));
  }
  Profile p;
  VESK_TRY(auto id, required_text(f[0], FIELD_NAMES[0]));
  VESK_TRY(auto name, required_text(f[1], FIELD_NAMES[1]));
  VESK_TRY(const auto channel, required_text(f[2], FIELD_NAMES[2]));
  auto parsed_channel = parse_auth_channel(channel);
  if (!parsed_channel) {
    return fail(reader_error(fmt::format("unknown variant `{}`, expected one of {}", channel, ACCEPTED_CHANNELS)));
  }
  // The credential is read only after the channel has been accepted, so a bad channel name is
  // reported before a bad credential.
  VESK_TRY(auto credential, required_text(f[3], FIELD_NAMES[3]));
  p.id = std::move(id);
  p.name = std::move(name);
  p.auth_channel = *parsed_channel;
  p.credential = std::move(credential);
  // Listed in the same order as FIELD_NAMES[4..8], which the index 4 + i relies on.
  std::optional<std::string>* optionals[] = {&p.base_url, &p.default_model, &p.sonnet_model, &p.opus_model,
                                             &p.haiku_model};
  for (std::size_t i = 0; i < 5; ++i) {
    VESK_TRY(*optionals[i], optional_text(f[4 + i], FIELD_NAMES[4 + i]));
  }
  // An unknown status word makes the whole load fail rather than being dropped.
  VESK_TRY(const auto status, optional_text(f[9], FIELD_NAMES[9]));
  if (status) {
    auto s = parse_test_status(*status);
    if (!s) return fail(reader_error(fmt::format("unknown variant `{}`, expected one of pass, warn, fail", *status)));
    p.test_status = *s;
  }
  // The stored fingerprint is kept exactly as read; nothing here checks it against
  // compute_config_hash.
  VESK_TRY(p.config_hash, optional_text(f[10], FIELD_NAMES[10]));
  return p;
}

// Keys that match no field name return nothing, and both readers then skip them, so unknown keys
// in a profile are ignored.
std::optional<std::size_t> field_index(std::string_view key) {
  for (std::size_t i = 0; i < FIELD_NAMES.size(); ++i) {
    if (FIELD_NAMES[i] == key) return i;
  }
  return std::nullopt;
}

// ---- TOML ----

FieldValue toml_value(const toml::node& n) {
  // Integers, booleans, tables and every other non-string node become Other, which both text
  // readers then reject.
  if (const auto* s = n.as_string()) return {FieldValue::String, s->get()};
  return {FieldValue::Other, {}};
}

// A TOML array needs at least FIELD_COUNT elements and ignores any beyond that, whereas the JSON
// reader requires exactly FIELD_COUNT.
Result<Profile> toml_profile(const toml::node& node, std::size_t index) {
  Fields fields;
  if (const auto* table = node.as_table()) {
    for (const auto& [key, value] : *table) {
      if (auto i = field_index(key.str())) fields[*i] = toml_value(value);
    }
  } else if (const auto* arr = node.as_array()) {
    if (arr->size() < FIELD_COUNT) {
      return fail(reader_error(fmt::format("invalid length {}, expected {} elements", arr->size(), FIELD_COUNT)));
    }
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) fields[i] = toml_value(*arr->get(i));
  } else {
    return fail(reader_error(fmt::format("profiles[{}]: invalid type, expected a table", index)));
  }
  return build_profile(fields);
}

// ---- JSON ----

FieldValue json_value(const nlohmann::json& v) {
  if (v.is_string()) return {FieldValue::String, v.get<std::string>()};
  if (v.is_null()) return {FieldValue::Null, {}};
  return {FieldValue::Other, {}};
}

// An object ignores unknown keys. An array must have exactly FIELD_COUNT elements, so 12 elements
// fail with "invalid length 12, expected 11 elements".
Result<Profile> json_profile(const nlohmann::json& node, std::size_t index) {
  Fields fields;
  if (node.is_object()) {
    for (const auto& [key, value] : node.items()) {
      if (auto i = field_index(key)) fields[*i] = json_value(value);
    }
  } else if (node.is_array()) {
    if (node.size() != FIELD_COUNT) {
      return fail(reader_error(fmt::format("invalid length {}, expected {} elements", node.size(), FIELD_COUNT)));
    }
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) fields[i] = json_value(node[i]);
  } else {
    return fail(reader_error(fmt::format("profiles[{}]: invalid type, expected an object", index)));
  }
  return build_profile(fields);
}

// Parses JSON and refuses a key that appears twice in one object.
Result<nlohmann::json> parse_json_strict(std::string_view text) {
  // A private exception type, thrown from the parser callback to stop the parse, so that it is
  // caught separately from the library's own exceptions.
  struct DuplicateKey {
    std::string key;
  };
  // A stack holding one list of keys per object that is still open. Keys are compared only within
  // one object: {"a":{"a":1}} passes, while {"a":1,"a":2} fails.
  std::vector<std::vector<std::string>> seen;
  try {
    auto doc = nlohmann::json::parse(text, [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
      using E = nlohmann::json::parse_event_t;
      if (event == E::object_start) {
        seen.emplace_back();
      } else if (event == E::object_end) {
        seen.pop_back();
      } else if (event == E::key) {
        auto key = parsed.get<std::string>();
        auto& keys = seen.back();
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) throw DuplicateKey{key};
        keys.push_back(std::move(key));
      }
      // Returning true keeps every parsed value in the document.
      return true;
    });
    return doc;
  } catch (const DuplicateKey& d) {
    return fail(reader_error(fmt::format("duplicate field `{}`", d.key)));
  } catch (const nlohmann::json::exception& e) {
    return fail(reader_error(e.what()));
  }
}

// Where the `attempt`th backup of profiles.toml goes: profiles.toml.bak, then profiles.toml.bak-2...
std::filesystem::path backup_name(const std::filesystem::path& toml_path, int attempt) {
  // Attempt 1 gives profiles.toml.bak and attempt 3 gives profiles.toml.bak-3.
  std::filesystem::path bak = toml_path;
  bak += attempt == 1 ? std::string(".bak") : fmt::format(".bak-{}", attempt);
  return bak;
}

// Before a save replaces a profiles.toml that does not parse, its bytes are kept beside it, so
// that a hand edit gone wrong never costs the user their profiles. An earlier backup that holds
// other bytes may be the one with the profiles: it is never replaced, and the new one takes the
// next free name.
Result<void> backup_unparsable(const std::filesystem::path& toml_path) {
  VESK_TRY(const auto presence, with_reason(fs::probe(toml_path), BACKUP_ERROR));
  if (presence == fs::Presence::Absent) return {};
  VESK_TRY(const auto bytes, with_reason(fs::read_file(toml_path), BACKUP_ERROR));
  // Nothing is copied when the file is valid UTF-8 and parses as a profiles file. The UTF-8 check
  // runs before the parse.
  if (text::is_valid_utf8(bytes) && parse_profiles_toml(bytes)) return {};
  // At most 100 names are tried: .bak, then .bak-2 through .bak-100.
  constexpr int MAX_BACKUPS = 100;
  for (int attempt = 1; attempt <= MAX_BACKUPS; ++attempt) {
    const std::filesystem::path bak = backup_name(toml_path, attempt);
    // Made only where nothing is, in any form: a backup there, a link (also one to nowhere or to
    // itself), a FIFO or a directory is passed over like a taken name, never followed.
    VESK_TRY(const bool made, with_reason(fs::create_new_file(bak, bytes), BACKUP_ERROR));
    if (made) {
      log::warn(T::config, "profiles.toml 无法解析，已备份为 {}", fs::display(bak));
      return {};
    }
    // These very bytes are kept already (in a regular file at that very name).
    if (auto fd = fs::open_regular_file(bak, O_RDONLY | O_NOFOLLOW)) {
      auto kept = fs::read_open_file(*fd);
      ::close(*fd);
      if (kept && *kept == bytes) return {};
    }
  }
  // The save fails once all 100 names are taken and none holds these bytes.
  return fail(fmt::format("{}: 已有 {} 个内容不同的备份", BACKUP_ERROR, MAX_BACKUPS));
}

// name appears in the read and parse error messages, and json selects which parser is used.
struct Source {
  std::filesystem::path path;
  std::string_view name;
  bool json;
  // Read through this descriptor rather than by path.
  int fd = -1;
};

// first_run is true when the file parsed into zero profiles, even if it names an active profile.
Result<LoadedConfig> load_from(const Source& src) {
  if (src.json) log::debug(T::config, "加载配置文件 (JSON fallback): {}", fs::display(src.path));
  else log::debug(T::config, "加载配置文件: {}", fs::display(src.path));
  // With no descriptor the file is read by path; with one, it is read through that descriptor, and
  // path is then used only in messages.
  VESK_TRY(const auto text, with_reason(src.fd < 0 ? fs::read_text_file(src.path) : fs::read_open_text_file(src.fd),
                                        fmt::format("读取 {} 失败", src.name)));
  VESK_TRY(auto config, with_context(src.json ? parse_profiles_json(text) : parse_profiles_toml(text),
                                     fmt::format("解析 {} 失败", src.name)));
  LoadedConfig loaded{std::move(config.profiles), std::move(config.active), false};
  loaded.first_run = loaded.profiles.empty();
  log::info(T::config, "配置加载完成: {} 个档案, 首次运行={}", loaded.profiles.size(), loaded.first_run);
  return loaded;
}

}  // namespace

// Picks one of four forms. A literal string uses '' or ''' ''', the triple form when the value
// holds a quote or a newline. Otherwise a basic string uses "" or """ """. A multi-line form opens
// with a newline, which TOML drops, so "a\nb" keeps its first line; in a multi-line basic string
// each quote is escaped, so it cannot close the string early.
std::string toml_string(std::string_view v) {
  const bool has_newline = v.find('\n') != std::string_view::npos;
  if (prefers_literal(v)) {
    if (has_newline) return fmt::format("'''\n{}'''", v);
    if (v.find('\'') != std::string_view::npos) return fmt::format("'''{}'''", v);
    return fmt::format("'{}'", v);
  }
  if (has_newline) return fmt::format("\"\"\"\n{}\"\"\"", escape_basic(v, true));
  return fmt::format("\"{}\"", escape_basic(v, false));
}

// active has to come before the first [[profiles]] header, because TOML would put a key written
// after it into that table. Optional fields that are not set are left out, and the reader maps
// absent fields back to unset values.
std::string render_profiles_toml(const Config& config) {
  std::string out;
  if (config.active) append_line(out, "active", *config.active);
  if (config.profiles.empty()) {
    // An empty list is written explicitly as profiles = [].
    out += "profiles = []\n";
    return out;
  }
  for (const auto& p : config.profiles) {
    // A blank line separates the tables, but none is added at the very top when there is no active
    // line.
    if (!out.empty()) out += '\n';
    out += "[[profiles]]\n";
    append_line(out, "id", p.id);
    append_line(out, "name", p.name);
    append_line(out, "auth_channel", auth_channel_name(p.auth_channel));
    append_line(out, "credential", p.credential);
    const std::pair<std::string_view, const std::optional<std::string>*> optionals[] = {
        {"base_url", &p.base_url},     {"default_model", &p.default_model}, {"sonnet_model", &p.sonnet_model},
        {"opus_model", &p.opus_model}, {"haiku_model", &p.haiku_model},
    };
    for (const auto& [key, value] : optionals) {
      if (*value) append_line(out, key, **value);
    }
    if (p.test_status) append_line(out, "test_status", test_status_name(*p.test_status));
    if (p.config_hash) append_line(out, "config_hash", *p.config_hash);
  }
  return out;
}

// Both top-level keys are optional, so an empty document gives an empty Config. Other top-level
// keys are ignored.
Result<Config> parse_profiles_toml(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return fail(reader_error(std::string(e.description())));
  }
  Config config;
  if (const auto* active = root.get("active")) {
    const auto* s = active->as_string();
    if (s == nullptr) return fail(reader_error("invalid type for `active`: expected a string"));
    config.active = s->get();
  }
  if (const auto* profiles = root.get("profiles")) {
    const auto* arr = profiles->as_array();
    if (arr == nullptr) return fail(reader_error("invalid type for `profiles`: expected an array"));
    config.profiles.reserve(arr->size());
    for (std::size_t i = 0; i < arr->size(); ++i) {
      VESK_TRY(auto p, toml_profile(*arr->get(i), i));
      config.profiles.push_back(std::move(p));
    }
  }
  return config;
}

// Takes either an object with active and profiles keys, or an array [active, profiles] of up to
// two elements; an empty array gives an empty Config. A null active means no active profile.
Result<Config> parse_profiles_json(std::string_view text) {
  VESK_TRY(const auto doc, parse_json_strict(text));
  const nlohmann::json* active = nullptr;
  const nlohmann::json* profiles = nullptr;
  if (doc.is_object()) {
    if (auto it = doc.find("active"); it != doc.end()) active = &*it;
    if (auto it = doc.find("profiles"); it != doc.end()) profiles = &*it;
  } else if (doc.is_array()) {
    if (doc.size() > 2) return fail(reader_error("invalid length, expected 2 elements"));
    if (doc.size() > 0) active = &doc[0];
    if (doc.size() > 1) profiles = &doc[1];
  } else {
    return fail(reader_error("invalid type, expected an object"));
  }
  Config config;
  if (active != nullptr && !active->is_null()) {
    if (!active->is_string()) return fail(reader_error("invalid type for `active`: expected a string"));
    config.active = active->get<std::string>();
  }
  if (profiles != nullptr) {
    if (!profiles->is_array()) return fail(reader_error("invalid type for `profiles`: expected an array"));
    for (std::size_t i = 0; i < profiles->size(); ++i) {
      VESK_TRY(auto p, json_profile((*profiles)[i], i));
      config.profiles.push_back(std::move(p));
    }
  }
  return config;
}

namespace {

// save_config's steps; the write replaces whatever is there, or only the version `made_on`.
Result<fs::WrittenOver> save_replacing(const Config& config, Replacing replacing, const fs::Identity* made_on,
                                       const fs::VersionHold* hold) {
  // Creates the directory and sets mode 0700 only when the directory is absent; the permissions of
  // an existing directory are left unchanged.
  VESK_TRY(const auto dir, config_dir());
  VESK_TRY(const auto presence, with_reason(fs::probe(dir), "创建配置目录失败"));
  if (presence == fs::Presence::Absent) {
    VESK_TRY_VOID(with_reason(fs::create_directories(dir), "创建配置目录失败"));
    if (::chmod(dir.c_str(), 0700) != 0) {
      const std::string reason = fs::errno_text(errno);
      return fail(Error(reason).context("设置目录权限失败: " + reason));
    }
  }
  std::string text = render_profiles_toml(config);
  VESK_TRY(const auto path, profiles_toml_path());
  // The backup of an unparsable file runs only when the caller does not know what it is replacing,
  // and it happens before anything is written.
  if (replacing == Replacing::Unknown) VESK_TRY_VOID(backup_unparsable(path));
  SharedFile& file = *profiles_toml_file();
  fs::WrittenOver written;
  if (made_on == nullptr) {
    fs::WriteWatch& watch = file.watch();
    // Pending watch events are taken before the mark is recorded and again after the write, and
    // adopt_own_rename receives the mark from before the write. Keep this order around
    // atomic_write.
    watch.take_events();
    const fs::WatchMark before = watch.mark();
    VESK_TRY_VOID(fs::atomic_write(path, text));
    written.replaced = true;
    watch.take_events();
    watch.adopt_own_rename(before);
  } else {
    // replace_version may report that nothing was replaced, and in that case no save is logged.
    VESK_TRY(written, replace_version(file, text, *made_on, hold));
  }
  if (written.replaced) log::info(T::config, "配置已保存: {}, {} 个档案", fs::display(path), config.profiles.size());
  return written;
}

}  // namespace

// A single function-level slot holds the SharedFile, and shared_file_in is handed it on every
// call. The result is nullptr only when the path cannot be determined.
SharedFile* profiles_toml_file() {
  static std::unique_ptr<SharedFile> slot;
  auto path = profiles_toml_path();
  if (!path) return nullptr;
  return &shared_file_in(slot, *path, "profiles.toml", T::config);
}

// Overwrites unconditionally and discards the WrittenOver result.
Result<void> save_config(const Config& config, Replacing replacing) {
  VESK_TRY_VOID(save_replacing(config, replacing, nullptr, nullptr));
  return {};
}

Result<fs::WrittenOver> save_config_over(const Config& config, const fs::Identity& made_on, Replacing replacing,
                                         const fs::VersionHold* hold) {
  return save_replacing(config, replacing, &made_on, hold);
}

// The TOML file takes precedence, and JSON is tried only when TOML is absent. A failure to probe
// the TOML file is returned as an error rather than falling back to JSON. When neither file
// exists, the result has no profiles, no active profile and first_run set to true.
Result<LoadedConfig> load_config() {
  VESK_TRY(const auto toml_path, profiles_toml_path());
  VESK_TRY(const auto json_path, profiles_json_path());

  Result<LoadedConfig> result = LoadedConfig{{}, std::nullopt, true};
  auto toml_presence = fs::probe(toml_path);
  if (!toml_presence) {
    result = fail(with_reason(std::move(toml_presence), "读取 profiles.toml 失败").error());
  } else if (*toml_presence == fs::Presence::Present) {
    result = load_from({toml_path, "profiles.toml", false});
  } else {
    auto json_presence = fs::probe(json_path);
    if (!json_presence) {
      result = fail(with_reason(std::move(json_presence), "读取 profiles.json 失败").error());
    } else if (*json_presence == fs::Presence::Present) {
      result = load_from({json_path, "profiles.json", true});
    } else {
      log::info(T::config, "配置文件不存在，首次运行");
    }
  }
  if (!result) log::warn(T::config, "加载配置失败: {}", result.error().message());
  return result;
}

// Always parses the descriptor's contents as TOML, whatever the descriptor refers to; the TOML
// path is used only in messages.
Result<LoadedConfig> load_config(int fd) {
  VESK_TRY(const auto toml_path, profiles_toml_path());
  auto result = load_from({toml_path, "profiles.toml", false, fd});
  if (!result) log::warn(T::config, "加载配置失败: {}", result.error().message());
  return result;
}

}  // namespace vesk
