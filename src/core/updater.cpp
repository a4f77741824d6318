/*
 * Checks for, downloads, verifies and installs program updates. check_update fetches a JSON
 * manifest, which ManifestReader decodes, and compares its version with CURRENT_VERSION.
 * download_update fetches the macOS image, and store_update_image writes it into a fresh private
 * temporary directory only after its SHA-256 matches the manifest. install_update attaches that
 * image through InstallEnv, finds the new bundle and the running one, writes a bash script that
 * swaps them, starts it and ends the program. discard_update_image and
 * remove_leftover_update_downloads delete images and their private directories.
 */
#include "core/updater.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "core/build_settings.h"
#include "core/fs.h"
#include "core/http.h"
#include "core/log.h"
#include "core/text.h"
#include "core/version.h"

namespace vesk {
namespace {

// ---------------------------------------------------------------------------------------------
// Manifest decoding: a SAX handler that fills VersionInfo as the parser goes and skips unknown
// values without building them (a deeply nested unknown value costs only a counter).

enum class Shape { Manifest, Platform };
// Macos and Windows are filled by a nested Platform frame; Version, Url and Sha256 take strings;
// Unknown marks a value that is read and dropped.
enum class Field { Version, Macos, Windows, Url, Sha256, Unknown };

// Both the number of keys an object must hold and the number of elements an array form must have.
constexpr std::size_t field_count(Shape s) { return s == Shape::Manifest ? 3 : 2; }
constexpr const char* shape_name(Shape s) { return s == Shape::Manifest ? "VersionInfo" : "PlatformInfo"; }

// The Platform list's third name is empty and is never read, because field_count caps every loop
// at 2 for that shape.
constexpr std::array<const char*, 3> field_names(Shape s) {
  if (s == Shape::Manifest) return {"version", "macos", "windows"};
  return {"url", "sha256", ""};
}

// The array form maps positions to fields in this order, so ["2.0", {...}, {...}] fills version,
// macos and windows. A position past the end gives Unknown, so extra elements are skipped rather
// than refused.
Field field_at(Shape s, std::size_t i) {
  if (s == Shape::Manifest) {
    constexpr Field f[] = {Field::Version, Field::Macos, Field::Windows};
    return i < 3 ? f[i] : Field::Unknown;
  }
  constexpr Field f[] = {Field::Url, Field::Sha256};
  return i < 2 ? f[i] : Field::Unknown;
}

std::optional<std::size_t> field_index(Shape s, std::string_view key) {
  auto names = field_names(s);
  for (std::size_t i = 0; i < field_count(s); ++i) {
    if (key == names[i]) return i;
  }
  return std::nullopt;
}

// Keeps a stack with one frame per open object or array that fills a field, plus a depth counter
// for skipped values. Returning false from any callback stops nlohmann's parse; the first reason
// given is kept in error_.
class ManifestReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  const VersionInfo& result() const { return result_; }
  const std::string& error() const { return error_; }

  bool null() override { return scalar("null", nullptr); }
  bool boolean(bool v) override { return scalar(fmt::format("boolean `{}`", v), nullptr); }
  bool number_integer(number_integer_t v) override { return scalar(fmt::format("integer `{}`", v), nullptr); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(fmt::format("integer `{}`", v), nullptr); }
  bool number_float(number_float_t, const string_t& raw) override {
    return scalar(fmt::format("floating point `{}`", raw), nullptr);
  }
  // v is a non-const reference, so scalar can move the parsed text into its field instead of
  // copying it.
  bool string(string_t& v) override { return scalar(fmt::format("string \"{}\"", v), &v); }
  bool binary(binary_t&) override { return scalar("bytes", nullptr); }
  bool start_object(std::size_t) override { return start(false); }
  bool start_array(std::size_t) override { return start(true); }
  bool end_object() override { return end(); }
  bool end_array() override { return end(); }

  // Keys come only inside an object, so a frame is on the stack here. An unknown key leaves
  // pending as Unknown, so its value is skipped; a known key seen twice in one object is refused.
  bool key(string_t& k) override {
    if (skip_ > 0) return true;
    Frame& top = stack_.back();
    top.pending = Field::Unknown;
    auto i = field_index(top.shape, k);
    if (!i) return true;
    if (top.seen[*i]) return refuse(fmt::format("duplicate field `{}`", k));
    top.seen[*i] = true;
    top.pending = field_at(top.shape, *i);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string_view what = ex.what();
    // "[json.exception.parse_error.101] parse error at line 1, ..." without the bracketed id.
    if (auto close = what.find("] "); !what.empty() && what.front() == '[' && close != std::string_view::npos) {
      what.remove_prefix(close + 2);
    }
    return refuse(std::string(what));
  }

 private:
  // seen has three slots because the Manifest shape needs three; a Platform frame uses two of
  // them.
  struct Frame {
    Shape shape;
    bool is_array;
    // Null for the Manifest frame, which writes into result_ directly.
    PlatformInfo* platform;  // the entry a Platform frame fills
    std::size_t index = 0;   // arrays: elements seen so far
    Field pending = Field::Unknown;
    std::array<bool, 3> seen{};
  };

  // Only the first message is kept, so a later callback cannot overwrite the reason the parse
  // stopped.
  bool refuse(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // The field the next value fills, consuming the key or the array position.
  Field take_slot() {
    Frame& top = stack_.back();
    // Every element moves the index on, skipped ones included, so end() can compare the true
    // element count with the expected one.
    if (top.is_array) return field_at(top.shape, top.index++);
    Field f = top.pending;
    top.pending = Field::Unknown;
    return f;
  }

  // Url and Sha256 go to the platform entry of the innermost frame, which is the Platform frame
  // that is open while they are read.
  std::string* string_target(Field f) {
    switch (f) {
      case Field::Version: return &result_.version;
      case Field::Url: return &stack_.back().platform->url;
      case Field::Sha256: return &stack_.back().platform->sha256;
      default: return nullptr;
    }
  }

  // A scalar at the top level fails because the manifest must be an object or an array. A scalar
  // in a macos or windows slot fails because those need a nested value. A non-string value in a
  // string slot also fails; anything in an Unknown slot is accepted and dropped.
  bool scalar(const std::string& description, std::string* text) {
    if (skip_ > 0) return true;
    if (stack_.empty()) return refuse(fmt::format("invalid type: {}, expected struct VersionInfo", description));
    Field f = take_slot();
    if (f == Field::Unknown) return true;
    if (f == Field::Macos || f == Field::Windows) {
      return refuse(fmt::format("invalid type: {}, expected struct PlatformInfo", description));
    }
    if (text == nullptr) return refuse(fmt::format("invalid type: {}, expected a string", description));
    *string_target(f) = std::move(*text);
    return true;
  }

  // The first container becomes the Manifest frame. Inside a skipped value each nested container
  // only deepens skip_. An unknown field's container sets skip_ to 1, and its matching end()
  // brings skip_ back to 0.
  bool start(bool is_array) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    if (stack_.empty()) {
      stack_.push_back(Frame{Shape::Manifest, is_array, nullptr});
      return true;
    }
    // A container in a version, url or sha256 slot is refused, since those take strings.
    Field f = take_slot();
    switch (f) {
      case Field::Unknown: skip_ = 1; return true;
      case Field::Macos:
      case Field::Windows:
        stack_.push_back(Frame{Shape::Platform, is_array, f == Field::Macos ? &result_.macos : &result_.windows});
        return true;
      default: return refuse(fmt::format("invalid type: {}, expected a string", is_array ? "sequence" : "map"));
    }
  }

  // The end of a skipped value only lowers the counter, so it never reaches the stack.
  bool end() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    // Copied before pop_back, which would destroy the element a reference points to.
    Frame top = stack_.back();
    stack_.pop_back();
    const std::size_t n = field_count(top.shape);
    if (top.is_array) {
      // Example: a manifest array of four elements ends with index 4 against 3 and is refused with
      // "invalid length 4"; two elements would fail the same way.
      if (top.index != n) {
        return refuse(
            fmt::format("invalid length {}, expected struct {} with {} elements", top.index, shape_name(top.shape), n));
      }
      return true;
    }
    // Objects must name every field. The first field missing, in declaration order, is the one
    // reported.
    for (std::size_t i = 0; i < n; ++i) {
      if (!top.seen[i]) return refuse(fmt::format("missing field `{}`", field_names(top.shape)[i]));
    }
    return true;
  }

  VersionInfo result_;
  std::vector<Frame> stack_;
  std::size_t skip_ = 0;
  std::string error_;
};

// ---------------------------------------------------------------------------------------------
// Files in the temporary directory.

// The private directories of downloads and scripts: this prefix and mkdtemp's six letters and
// digits.
constexpr std::string_view PRIVATE_DIR_PREFIX = "vesk_update_";
// mkdtemp needs exactly this many trailing X characters in its template.
constexpr std::size_t PRIVATE_DIR_RANDOM = 6;
// The image a download stores: this prefix, the safe version, this suffix.
constexpr std::string_view IMAGE_PREFIX = "vesk_update_";
constexpr std::string_view IMAGE_SUFFIX = ".dmg";

// A new directory only this user can enter, under TMPDIR (else /tmp).
Result<std::filesystem::path> make_private_dir() {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(ec.message());
  // Example: with TMPDIR unset this gives /tmp/vesk_update_XXXXXX, which mkdtemp changes in place
  // into the actual name.
  std::string tmpl = (base / (std::string(PRIVATE_DIR_PREFIX) + std::string(PRIVATE_DIR_RANDOM, 'X'))).native();
  // mkdtemp creates the directory with mode 0700, which is what makes it private to this user.
  if (::mkdtemp(tmpl.data()) == nullptr) return fail(fs::errno_text(errno));
  return std::filesystem::path(tmpl);
}

bool is_private_dir_name(std::string_view name) {
  // Accepts only names mkdtemp could have made from this prefix: exactly six letters or digits
  // after it.
  if (!name.starts_with(PRIVATE_DIR_PREFIX) || name.size() != PRIVATE_DIR_PREFIX.size() + PRIVATE_DIR_RANDOM) {
    return false;
  }
  return std::ranges::all_of(name.substr(PRIVATE_DIR_PREFIX.size()), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// The strict size test requires at least one character between prefix and suffix, so
// "vesk_update_.dmg" does not match.
bool is_image_name(std::string_view name) {
  return name.size() > IMAGE_PREFIX.size() + IMAGE_SUFFIX.size() && name.starts_with(IMAGE_PREFIX) &&
         name.ends_with(IMAGE_SUFFIX);
}

// A directory stream over `fd`, which it then owns; null, with `fd` closed, when there is none.
DIR* listing_of(int fd) {
  // Taking a negative fd lets callers pass openat's result straight in.
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) ::close(fd);
  return dir;
}

// Removes `name` under `base` when it is a download's private directory: a directory of this user
// (not a link) that holds nothing but regular files named as images. A script's directory, or
// one holding anything else, is left alone. Every step works on descriptors, so nothing is
// followed out of the directory.
void remove_download_dir(int base_fd, const char* name) {
  struct stat st {};
  if (::fstatat(base_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  // O_NOFOLLOW makes a link swapped in after the fstatat check fail to open, and fstatat already
  // refused links.
  const int dir_fd = ::openat(base_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR* dir = listing_of(dir_fd);
  if (dir == nullptr) return;
  std::vector<std::string> images;
  bool only_images = true;
  // The loop stops at the first entry that is not a regular image file. The script's
  // vesk_update.sh fails is_image_name, so a script directory is kept.
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    struct stat est {};
    if (!is_image_name(entry_name) || ::fstatat(dir_fd, entry->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(est.st_mode)) {
      only_images = false;
      break;
    }
    images.emplace_back(entry_name);
  }
  // An empty private directory keeps only_images true and images empty, so it is removed too.
  if (only_images) {
    for (const auto& image : images) ::unlinkat(dir_fd, image.c_str(), 0);
  }
  ::closedir(dir);
  // rmdir-style removal succeeds only once the directory is empty, so an image that failed to
  // unlink keeps the directory.
  if (only_images) ::unlinkat(base_fd, name, AT_REMOVEDIR);
}

// Closes a descriptor when the scope ends.
struct Fd {
  // -1 means nothing to close; setting it to -1 hands the descriptor back to the caller.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Creates a file that did not exist (no link followed) with exactly the given mode.
Result<int> create_exclusive(const std::filesystem::path& path, mode_t mode) {
  // O_EXCL with O_NOFOLLOW fails on any existing name, link included, so the file is always newly
  // made.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(fs::errno_text(errno));
  // The mode given to open is narrowed by the umask; fchmod sets it exactly.
  if (::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    return fail(fs::errno_text(err));
  }
  return fd;
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than offered; the loop goes on from where it stopped.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A write cut short by a signal before any byte moved is simply tried again.
      if (errno == EINTR) continue;
      return fail(fs::errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Fetching.

constexpr auto CHECK_TIMEOUT = std::chrono::seconds(10);
constexpr auto DOWNLOAD_TIMEOUT = std::chrono::seconds(300);

http::Client update_client(std::chrono::milliseconds timeout, const std::optional<std::filesystem::path>& ca_file) {
  http::ClientOptions o;
  o.timeout = timeout;
  // Redirects are followed only to https URLs.
  o.redirects = http::Redirects::FollowHttpsOnly;
  o.body_limit = http::BODY_LIMIT;
  o.ca_file = ca_file;
  return http::Client(o);
}

std::string status_text(std::uint16_t status, std::string_view url) {
  return fmt::format("HTTP status {} for url ({})", status, url);
}

// A fetch's outcome in the two ways the callers report it: the request failed (no response, or
// a status of 400 or more), or its body could not be read.
struct FetchError {
  bool reading_body;
  std::string message;
};

// Three outcomes: a body read that broke before any 400+ status marks reading_body, so callers can
// phrase it as a read or parse failure; a 400+ status, seen at either phase, gives the status
// text; any other failure keeps the client's message.
std::expected<std::string, FetchError> fetch(const http::Client& client, const std::string& url) {
  auto out = client.get(url);
  if (!out) {
    const auto& f = out.error();
    if (f.phase == http::Phase::ReadingBody && f.status < 400) return std::unexpected(FetchError{true, f.message});
    if (f.phase == http::Phase::ReadingBody) return std::unexpected(FetchError{false, status_text(f.status, url)});
    return std::unexpected(FetchError{false, f.message});
  }
  if (out->status >= 400) return std::unexpected(FetchError{false, status_text(out->status, url)});
  return std::move(out->body);
}

// ---------------------------------------------------------------------------------------------
// Installer steps.

constexpr const char* SCRIPT_NAME = "vesk_update.sh";

bool has_app_extension(const std::filesystem::path& p) { return p.filename().extension() == ".app"; }

// The result is ignored: detaching is cleanup on a path that already reports its own failure.
void detach_image(const InstallEnv& env) { (void)env.run({"hdiutil", "detach", env.mount_point.native(), "-quiet"}); }

// "vesk.app" on the volume, else its first readable entry (directory order) named "*.app".
Result<std::filesystem::path> find_new_bundle(const InstallEnv& env) {
  auto preferred = env.mount_point / "vesk.app";
  // A probe that fails counts as absent, and the volume's listing is searched instead.
  if (auto presence = fs::probe(preferred); presence && *presence == fs::Presence::Present) return preferred;
  auto entries = env.list_directory(env.mount_point);
  if (!entries) return fail("读取挂载点失败: " + entries.error().message());
  for (const auto& name : *entries) {
    // Entries the listing could not read are null and are passed over.
    if (name && has_app_extension(*name)) return env.mount_point / *name;
  }
  return fail("DMG 中未找到 .app 文件");
}

// Writes the script into a new private directory, which the script removes at its end; a
// failure here removes it at once.
Result<std::filesystem::path> write_update_script(const std::filesystem::path& running_bundle,
                                                  const std::filesystem::path& new_bundle,
                                                  const std::filesystem::path& mount_point) {
  auto dir = make_private_dir();
  if (!dir) return fail("创建更新脚本失败: " + dir.error().message());
  // Once the directory exists, every failure removes it along with whatever was written.
  auto fail_and_remove = [&](std::string message) {
    std::error_code ignored;
    std::filesystem::remove_all(*dir, ignored);
    return fail(std::move(message));
  };
  const std::string text = update_script_text(running_bundle, new_bundle, mount_point, *dir);
  auto path = *dir / SCRIPT_NAME;
  // Unlike create_exclusive this keeps the descriptor open across the write, so the same fd is
  // chmodded and closed.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return fail_and_remove("创建更新脚本失败: " + fs::errno_text(errno));
  Fd guard{fd};
  if (auto w = write_all(fd, text); !w) return fail_and_remove("创建更新脚本失败: " + w.error().message());
  // The creation mode passed through the umask; the script must be exactly 0700.
  if (::fchmod(fd, 0700) != 0) return fail_and_remove("设置脚本权限失败: " + fs::errno_text(errno));
  // The guard gives up the descriptor before the explicit close, so a close error can be reported
  // without a second close.
  guard.fd = -1;
  if (::close(fd) != 0) return fail_and_remove("创建更新脚本失败: " + fs::errno_text(errno));
  return path;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string update_manifest_url() { return std::string(UPDATE_HOST) + "/vesk/version.json"; }

Result<VersionInfo> decode_version_info(std::string_view json) {
  ManifestReader reader;
  // The final true is strict mode, so text after the top-level value is a parse error.
  bool ok = nlohmann::json::sax_parse(json.begin(), json.end(), &reader, nlohmann::json::input_format_t::json, true);
  // A false return with no stored reason falls back to a generic message.
  if (!ok) return fail(reader.error().empty() ? std::string("invalid manifest") : reader.error());
  return reader.result();
}

// Every non-digit byte separates parts. Example: "v1.10-rc2" gives [1, 10, 2] and "" gives []. A
// run of digits above 4294967295 is left out, so the parts after it move one position forward.
std::vector<std::uint32_t> parse_version(std::string_view version) {
  std::vector<std::uint32_t> out;
  std::size_t i = 0;
  // Using <= lets the last run of digits be read when the text ends right after it.
  while (i <= version.size()) {
    std::size_t end = i;
    while (end < version.size() && version[end] >= '0' && version[end] <= '9') ++end;
    if (end > i) {
      std::uint64_t value = 0;
      bool fits = true;
      for (std::size_t k = i; k < end && fits; ++k) {
        value = value * 10 + static_cast<std::uint64_t>(version[k] - '0');
        fits = value <= 0xFFFFFFFFull;
      }
      if (fits) out.push_back(static_cast<std::uint32_t>(value));
    }
    i = end + 1;  // past the separator
  }
  return out;
}

// Missing parts count as 0, so "1.2" equals "1.2.0" and is not newer, while "1.10" is newer than
// "1.9".
bool is_newer_version(std::string_view remote, std::string_view local) {
  auto r = parse_version(remote);
  auto l = parse_version(local);
  for (std::size_t i = 0; i < std::max(r.size(), l.size()); ++i) {
    std::uint32_t a = i < r.size() ? r[i] : 0;
    std::uint32_t b = i < l.size() ? l[i] : 0;
    if (a != b) return a > b;
  }
  return false;
}

std::string safe_version_for_file_name(std::string_view version) {
  std::string out;
  for (unsigned char c : version) {
    // Skipping continuation bytes turns a whole multibyte character into a single '_'. Example:
    // "1.0 β" becomes "1.0__".
    if ((c & 0xC0) == 0x80) continue;  // the rest of a character already replaced
    bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    out += keep ? static_cast<char>(c) : '_';
  }
  return out;
}

// Lowercase hex of the digest, 64 characters for SHA-256.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0x0F];
  }
  return out;
}

// The real manifest URL and the client's default certificate authorities.
Result<std::optional<VersionInfo>> check_update() { return check_update(update_manifest_url(), std::nullopt); }

Result<std::optional<VersionInfo>> check_update(const std::string& manifest_url,
                                                const std::optional<std::filesystem::path>& ca_file) {
  log::debug(log::target::updater, "检查更新: {}", manifest_url);
  auto body = fetch(update_client(CHECK_TIMEOUT, ca_file), manifest_url);
  if (!body) {
    if (body.error().reading_body) return fail("解析版本信息失败: " + body.error().message);
    return fail("网络请求失败: " + body.error().message);
  }
  auto info = decode_version_info(*body);
  if (!info) return fail("解析版本信息失败: " + info.error().message());
  log::info(log::target::updater, "获取到最新版本: {}", info->version);
  // An equal, older or unparseable remote version is a success with nothing to offer, not an
  // error.
  if (!is_newer_version(info->version, CURRENT_VERSION)) return std::optional<VersionInfo>{};
  return std::optional<VersionInfo>(std::move(*info));
}

Result<std::filesystem::path> download_update(const VersionInfo& info) { return download_update(info, std::nullopt); }

Result<std::filesystem::path> download_update(const VersionInfo& info,
                                              const std::optional<std::filesystem::path>& ca_file) {
  log::info(log::target::updater, "开始下载更新: {} -> v{}", info.macos.url, info.version);
  // Only the macOS entry is downloaded; the windows entry is decoded but not used here.
  auto body = fetch(update_client(DOWNLOAD_TIMEOUT, ca_file), info.macos.url);
  if (!body) {
    if (body.error().reading_body) return fail("读取下载数据失败: " + body.error().message);
    return fail("下载失败: " + body.error().message);
  }
  return store_update_image(info, *body);
}

Result<std::filesystem::path> store_update_image(const VersionInfo& info, std::string_view body) {
  const std::string& expected = info.macos.sha256;
  const std::string actual = sha256_hex(body);
  log::debug(log::target::updater, "SHA256 校验: expected={}, actual={}", expected, actual);
  // The expected hash is lowered before comparing, so a manifest may give it in upper case;
  // sha256_hex is already lower case.
  if (text::to_lower(expected) != actual) {
    log::error(log::target::updater, "SHA256 校验失败！文件可能已损坏或被篡改");
    return fail(fmt::format("文件校验失败！\n预期: {}\n实际: {}\n\n文件可能已损坏或被篡改，请重试或手动下载。",
                            expected, actual));
  }

  // The hash is checked before any directory or file exists, so a bad download leaves nothing on
  // disk.
  auto dir = make_private_dir();
  if (!dir) return fail("创建临时文件失败: " + dir.error().message());
  // Example: version "1.2.0" is stored as vesk_update_1.2.0.dmg inside a new vesk_update_XXXXXX
  // directory.
  auto path = *dir / (std::string(IMAGE_PREFIX) + safe_version_for_file_name(info.version) + std::string(IMAGE_SUFFIX));
  // A failed write leaves nothing behind: no one could use a partial image.
  auto fail_and_discard = [&](std::string message) {
    discard_update_image(path);
    return fail(std::move(message));
  };
  auto fd = create_exclusive(path, 0600);
  if (!fd) return fail_and_discard("创建临时文件失败: " + fd.error().message());
  Fd guard{*fd};
  if (auto w = write_all(*fd, body); !w) return fail_and_discard("写入临时文件失败: " + w.error().message());
  // A close error is treated as a failed write, and the partial file is discarded.
  if (::close(std::exchange(guard.fd, -1)) != 0) return fail_and_discard("写入临时文件失败: " + fs::errno_text(errno));
  log::info(log::target::updater, "更新下载完成: {}, {} bytes", fs::display(path), body.size());
  return path;
}

void discard_update_image(const std::filesystem::path& image) {
  // errno is read first thing, right after unlink or rmdir set it. A missing file counts as
  // removed, so discarding twice is not logged.
  auto removed = [](const std::filesystem::path& path, int rc) {
    const int err = errno;
    if (rc == 0 || err == ENOENT) return true;
    log::warn(log::target::updater, "删除更新文件失败: {}: {}", fs::display(path), fs::errno_text(err));
    return false;
  };
  // When the image cannot be removed, its directory is kept too.
  if (!removed(image, ::unlink(image.c_str()))) return;
  // Only the private directory the download made, and only once it is empty.
  const auto dir = image.parent_path();
  // A directory of some other name is never touched, and rmdir on one that still holds files fails
  // and is only logged.
  if (is_private_dir_name(dir.filename().native())) (void)removed(dir, ::rmdir(dir.c_str()));
}

void remove_leftover_update_downloads() {
  std::error_code ec;
  const auto base = std::filesystem::temp_directory_path(ec);
  if (ec) return;
  // This directory is opened following links, unlike the entries inside it, which
  // remove_download_dir checks without following.
  const int base_fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = listing_of(base_fd);
  if (listing == nullptr) return;
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(listing)) {
    // Names are gathered first and removed after, so the listing is not read while its entries are
    // being deleted.
    if (is_private_dir_name(entry->d_name)) candidates.emplace_back(entry->d_name);
  }
  for (const auto& name : candidates) remove_download_dir(base_fd, name.c_str());
  ::closedir(listing);
}

// Walks up from the executable to the first component ending in .app. Example:
// /Applications/vesk.app/Contents/MacOS/vesk gives /Applications/vesk.app.
std::optional<std::filesystem::path> find_running_bundle(const std::filesystem::path& executable) {
  for (auto p = executable; !p.empty(); p = p.parent_path()) {
    if (has_app_extension(p)) return p;
    // At the root the parent is the path itself, so the loop stops here; a relative path stops
    // when it becomes empty.
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

// All the checks are on the displayed text: absolute, ending in .app, under /Applications/ or
// /Users/, and with no ".." anywhere, even inside a name.
Result<void> check_bundle_path(const std::filesystem::path& bundle) {
  const std::string text = fs::display(bundle);
  if (text.empty() || text.front() != '/') return fail("更新路径必须是绝对路径");
  if (!has_app_extension(bundle)) return fail("更新路径必须是 .app 目录");
  if (!text.starts_with("/Applications/") && !text.starts_with("/Users/")) {
    return fail(fmt::format("安全限制：不允许更新位于 {} 的应用\n只允许更新 /Applications 或用户目录下的应用", text));
  }
  if (text.find("..") != std::string::npos) return fail("更新路径不允许包含 '..'");
  return {};
}

// Single quotes leave everything literal except a quote, which is closed, escaped and reopened.
// Example: it's becomes 'it'\''s'.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

Result<std::vector<std::optional<std::string>>> list_directory_entries(const std::filesystem::path& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return fail(fs::errno_text(errno));
  std::vector<std::optional<std::string>> entries;
  for (;;) {
    // The position is recorded so a failed read can be told apart from one that still moved the
    // stream.
    const long before = ::telldir(dir);
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno == 0) break;
      // An unreadable entry is recorded as an empty slot, which find_new_bundle skips.
      entries.emplace_back();
      // Past an entry that cannot be read the walk goes on, as long as the stream moves.
      if (::telldir(dir) == before) break;
      continue;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.emplace_back(std::string(name));
  }
  ::closedir(dir);
  return entries;
}

std::string update_script_text(const std::filesystem::path& running_bundle, const std::filesystem::path& new_bundle,
                               const std::filesystem::path& mount_point, const std::filesystem::path& script_dir) {
  const std::string app = shell_quote(running_bundle.native());
  const std::string mount = shell_quote(mount_point.native());
  // The stage is made beside the running bundle, so every mv in the script stays within that one
  // parent directory.
  const std::string stage_template = shell_quote((running_bundle.parent_path() / ".vesk_update.XXXXXX").native());
  std::string s;
  s += "#!/bin/bash\n";
  // The script first waits a second, since install_update exits the program just after starting
  // it.
  s += "sleep 1\n";
  s += "stage=''\n";
  // Every way out: detach the image, open the bundle that is in place, remove the script's own
  // private directory.
  s += "finish() { hdiutil detach " + mount + " -quiet; open \"$1\"; rm -rf " + shell_quote(script_dir.native()) +
       "; exit \"$2\"; }\n";
  // The stage is removed only while it does not hold the old bundle.
  s += "fail() { if [ -n \"$stage\" ]; then rm -rf \"$stage\"; fi; finish " + app + " 1; }\n";
  // Each step that fails runs fail, which removes the stage and reopens the old bundle from its
  // usual place.
  s += "stage=$(mktemp -d " + stage_template + ") || fail\n";
  s += "cp -R " + shell_quote(new_bundle.native()) + " \"$stage/new.app\" || fail\n";
  // From this point the old bundle lives in the stage until the new one is in place.
  s += "mv " + app + " \"$stage/old.app\" || fail\n";
  // When the old bundle cannot go back either, it stays in the stage and is opened from there.
  s += "if ! mv \"$stage/new.app\" " + app + "; then mv \"$stage/old.app\" " + app +
       " || finish \"$stage/old.app\" 1; fail; fi\n";
  // Success removes the stage, which by then holds only the old bundle.
  s += "rm -rf \"$stage\"\n";
  s += "finish " + app + " 0\n";
  return s;
}

InstallEnv system_install_env() {
  InstallEnv env;
  // std::_Exit ends the process at once, without destructors or atexit handlers.
  env.exit = [](int status) { std::_Exit(status); };
  return env;
}

Result<void> install_update(const std::filesystem::path& image) { return install_update(image, system_install_env()); }

Result<void> install_update(const std::filesystem::path& image, const InstallEnv& env) {
  // -nobrowse keeps the volume from being shown to the user while it is attached.
  auto attached = env.run({"hdiutil", "attach", "-nobrowse", "-quiet", image.native()});
  if (!attached) return fail("挂载 DMG 失败: " + attached.error().message());
  // The tool's error output may not be valid UTF-8, so it is converted lossily before being shown.
  if (attached->status != 0) return fail("挂载 DMG 失败: " + text::lossy_utf8(attached->stderr_bytes));

  // From here on the image is attached: every failure detaches it again.
  auto detach_and_fail = [&](std::string message) {
    detach_image(env);
    return fail(std::move(message));
  };

  auto new_bundle = find_new_bundle(env);
  if (!new_bundle) return detach_and_fail(new_bundle.error().message());

  auto exe = env.executable_path();
  if (!exe) return detach_and_fail("获取当前程序路径失败: " + exe.error().message());
  auto running = find_running_bundle(*exe);
  if (!running) return detach_and_fail("无法确定当前 .app 路径");
  if (auto checked = check_bundle_path(*running); !checked) return detach_and_fail(checked.error().message());

  auto script = write_update_script(*running, *new_bundle, env.mount_point);
  if (!script) return detach_and_fail(script.error().message());

  // If the script cannot start, its directory is removed here, since only the script itself would
  // remove it otherwise.
  if (auto started = env.spawn({"bash", script->native()}); !started) {
    std::error_code ignored;
    std::filesystem::remove_all(script->parent_path(), ignored);
    return detach_and_fail("启动更新脚本失败: " + started.error().message());
  }
  // Reached only after the script has started. The return after it runs only when env.exit comes
  // back, as a replaced one can.
  env.exit(0);
  return {};
}

}  // namespace vesk
