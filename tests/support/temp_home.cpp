#include "support/temp_home.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/claude.h"
#include "core/paths.h"

namespace vesk::testing {

TempHome::TempHome() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-test-XXXXXX").string();
  char* made = ::mkdtemp(tmpl.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = made;
  ::setenv("HOME", root_.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  reset_path_caches_for_testing();
  reset_claude_path_caches_for_testing();
}

TempHome::~TempHome() {
  std::error_code ec;
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(root_, ec);
  reset_path_caches_for_testing();
  reset_claude_path_caches_for_testing();
}

LogCapture::LogCapture(const std::string& filter) : shared_(std::make_shared<Shared>()) {
  auto parsed = log::Filter::parse(filter);
  log::install(parsed ? *parsed : log::Filter::info(), [s = shared_](std::string_view line) {
    {
      std::lock_guard lock(s->mu);
      s->lines.emplace_back(line);
    }
    s->logged.notify_all();
  });
}

LogCapture::~LogCapture() { log::uninstall(); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(shared_->mu);
  return shared_->lines;
}

std::vector<std::string> LogCapture::messages() const {
  // "{27-character time stamp} {level in 5 columns} {target}: {message}\n"
  constexpr std::size_t prefix = 27 + 1 + 5 + 1;
  std::vector<std::string> out;
  for (const auto& l : lines()) {
    std::string rest = l.size() > prefix ? l.substr(prefix) : l;
    if (!rest.empty() && rest.back() == '\n') rest.pop_back();
    out.push_back(rest);
  }
  return out;
}

bool LogCapture::contains(const std::string& needle) const { return count(needle) > 0; }

std::size_t LogCapture::count(const std::string& needle) const {
  std::size_t n = 0;
  for (const auto& l : lines()) {
    if (l.find(needle) != std::string::npos) ++n;
  }
  return n;
}

bool LogCapture::wait_for(const std::string& needle, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mu);
  return shared_->logged.wait_for(lock, timeout, [&] {
    for (const auto& l : shared_->lines) {
      if (l.find(needle) != std::string::npos) return true;
    }
    return false;
  });
}

std::string LogCapture::joined() const {
  std::string out;
  for (const auto& l : lines()) out += l;
  return out;
}

EnvGuard::EnvGuard(std::vector<std::string> names) {
  for (auto& n : names) {
    const char* v = std::getenv(n.c_str());
    saved_.emplace_back(std::move(n), v ? std::optional<std::string>(v) : std::nullopt);
  }
}

EnvGuard::~EnvGuard() {
  for (const auto& [n, v] : saved_) {
    if (v) ::setenv(n.c_str(), v->c_str(), 1);
    else ::unsetenv(n.c_str());
  }
}

Profile make_profile(std::string id, std::string name, AuthChannel channel, std::string credential) {
  Profile p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.auth_channel = channel;
  p.credential = std::move(credential);
  return p;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

unsigned file_mode(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::set<std::string> entry_names(const std::filesystem::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

}  // namespace vesk::testing
