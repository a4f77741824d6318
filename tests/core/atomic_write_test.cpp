// The replacement of whole files: private temporaries, links written through, bad targets that
// change nothing, leftovers of killed writers, and two processes writing the same files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <functional>
#include <map>

#include "core/claude.h"
#include "core/fs.h"
#include "core/paths.h"
#include "core/profiles_store.h"
#include "support/temp_home.h"
#include "support/write_faults.h"

namespace vesk {
namespace {

namespace stdfs = std::filesystem;
using testing::entry_names;
using testing::file_mode;
using testing::FileSizeLimit;
using testing::PermissionChecksApply;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// Every entry below `root` (links not followed) with its kind and content: "nothing changed".
void add_tree(const stdfs::path& root, const stdfs::path& dir, std::map<std::string, std::string>& out) {
  for (const auto& e : stdfs::directory_iterator(dir)) {
    const auto rel = e.path().lexically_relative(root).string();
    const auto type = stdfs::symlink_status(e.path()).type();
    if (type == stdfs::file_type::symlink) {
      out[rel] = "link:" + stdfs::read_symlink(e.path()).string();
    } else if (type == stdfs::file_type::directory) {
      out[rel] = "dir";
      add_tree(root, e.path(), out);
    } else {
      out[rel] = "file:" + read_file(e.path());
    }
  }
}

// Every entry below `root` (links not followed) with its kind and content: "nothing changed".
std::map<std::string, std::string> tree(const stdfs::path& root) {
  std::map<std::string, std::string> out;
  add_tree(root, root, out);
  return out;
}

// A pid that surely runs no process: a child that has ended and been reaped.
pid_t ended_pid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

void make_old(const stdfs::path& entry) {
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};  // 2001
  ::utimensat(AT_FDCWD, entry.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST(AtomicWrite, TemporaryNamesCarryTheFileAndTheWriter) {
  EXPECT_EQ(fs::temporary_name("settings.json", 4242, 0xabcdefULL), ".settings.json.vesk-4242-0000000000abcdef.tmp");
  const std::pair<std::string, std::optional<long>> cases[] = {
      {fs::temporary_name("settings.json", 4242, 0xabcdefULL), 4242},
      {fs::temporary_name(".claude.json", 7, ~0ULL), std::nullopt},  // another file's temporary
      {"settings.tmp", std::nullopt},
      {".settings.json.vesk-4242-abcdef.tmp", std::nullopt},
      {".settings.json.vesk--0000000000abcdef.tmp", std::nullopt},
      {".settings.json.vesk-42x-0000000000abcdef.tmp", std::nullopt},
      {".settings.json.vesk-42-0000000000ABCDEF.tmp", std::nullopt},
      {".settings.json.vesk-42-0000000000abcdef.tmp.x", std::nullopt},
  };
  for (const auto& [name, pid] : cases) EXPECT_EQ(fs::temporary_writer(name, "settings.json"), pid) << name;
}

TEST(AtomicWrite, ReplacesTheFilePrivatelyAndLeavesOnlyIt) {
  TempHome home;
  const auto target = home / "profiles.toml";
  write_file(target, "old");
  ::chmod(target.c_str(), 0644);
  ASSERT_TRUE(fs::atomic_write(target, "new"));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(file_mode(target), 0600u);
  EXPECT_EQ(entry_names(home.path()), std::set<std::string>{"profiles.toml"});
}

TEST(AtomicWrite, LinksAreWrittenThroughAndStay) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> links;  // link name in home, its text
    std::string written;                                     // the file in dotfiles that receives the bytes
  };
  const Case cases[] = {
      {"relative link", {{"settings.json", "dotfiles/settings.json"}}, "settings.json"},
      {"chain of links", {{"settings.json", "hop"}, {"hop", "dotfiles/settings.json"}}, "settings.json"},
      {"absolute link", {{"settings.json", "@/dotfiles/settings.json"}}, "settings.json"},
      {"dangling link into an existing directory", {{"settings.json", "dotfiles/new.json"}}, "new.json"},
  };
  for (const auto& c : cases) {
    TempHome home;
    write_file(home / "dotfiles/settings.json", "old");
    // "@" stands for the home directory in an absolute link.
    auto text_of = [&](const std::string& text) {
      return text.starts_with('@') ? (home.path().string() + text.substr(1)) : text;
    };
    for (const auto& [name, text] : c.links) stdfs::create_symlink(text_of(text), home / name);
    const auto home_before = entry_names(home.path());
    ASSERT_TRUE(fs::atomic_write(home / "settings.json", "new")) << c.label;
    for (const auto& [name, text] : c.links) {
      ASSERT_TRUE(stdfs::is_symlink(home / name)) << c.label;
      EXPECT_EQ(stdfs::read_symlink(home / name), text_of(text)) << c.label;
    }
    const auto written = home / "dotfiles" / c.written;
    EXPECT_EQ(read_file(written), "new") << c.label;
    EXPECT_EQ(file_mode(written), 0600u) << c.label;
    EXPECT_EQ(entry_names(home.path()), home_before) << c.label << ": no temporary beside the link";
    std::set<std::string> dotfiles{"settings.json", c.written};
    EXPECT_EQ(entry_names(home / "dotfiles"), dotfiles) << c.label << ": no temporary beside the file";
  }
}

TEST(AtomicWrite, BadTargetsFailNamingTheFileAndChangeNothing) {
  using Write = std::function<Result<void>(const stdfs::path&)>;
  const Write plain = [](const stdfs::path& p) { return fs::atomic_write(p, "new content"); };
  struct Case {
    const char* label;
    std::function<void(const TempHome&)> arrange;
    const char* target;
    const char* step;
    Write write;
  };
  const Case cases[] = {
      {"a directory", [](const TempHome& h) { stdfs::create_directories(h / "settings.json/child"); }, "settings.json",
       "重命名文件失败", plain},
      {"a link to a directory",
       [](const TempHome& h) {
         stdfs::create_directories(h / "dir/child");
         stdfs::create_symlink("dir", h / "settings.json");
       },
       "settings.json", "重命名文件失败", plain},
      {"a loop of links",
       [](const TempHome& h) {
         stdfs::create_symlink("b.json", h / "settings.json");
         stdfs::create_symlink("settings.json", h / "b.json");
       },
       "settings.json", "符号链接形成循环", plain},
      {"a link to itself", [](const TempHome& h) { stdfs::create_symlink("settings.json", h / "settings.json"); },
       "settings.json", "符号链接形成循环", plain},
      {"a missing directory", [](const TempHome&) {}, "nope/settings.json", "写入临时文件失败", plain},
      {"a dangling link into a missing directory",
       [](const TempHome& h) { stdfs::create_symlink("nope/settings.json", h / "settings.json"); }, "settings.json",
       "写入临时文件失败", plain},
      {"a read-only directory",
       [](const TempHome& h) {
         write_file(h / "ro/settings.json", "old");
         ::chmod((h / "ro").c_str(), 0555);
       },
       "ro/settings.json", "写入临时文件失败",
       [](const stdfs::path& p) {
         PermissionChecksApply checked;
         return fs::atomic_write(p, "new content");
       }},
      {"a full disk", [](const TempHome& h) { write_file(h / "settings.json", "old"); }, "settings.json",
       "写入临时文件失败",
       [](const stdfs::path& p) {
         FileSizeLimit full(4);
         return fs::atomic_write(p, "new content");
       }},
  };
  for (const auto& c : cases) {
    TempHome home;
    c.arrange(home);
    const auto before = tree(home.path());
    const auto target = home / c.target;
    auto r = c.write(target);
    ASSERT_FALSE(r) << c.label;
    ASSERT_GT(r.error().chain().size(), 1u) << c.label << ": the system's reason is kept as the cause";
    // A loop of links is its own reason; every other step names the system's.
    const std::string reason = std::string_view(c.step) == "符号链接形成循环" ? "" : ": " + r.error().chain().back();
    EXPECT_EQ(r.error().message(), std::string(c.step) + ": " + target.string() + reason) << c.label;
    EXPECT_EQ(tree(home.path()), before) << c.label;
  }
}

TEST(AtomicWrite, OnlyStaleLeftoversOfItsOwnWritesAreRemoved) {
  TempHome home;
  const auto dir = home / ".claude";
  write_file(dir / "settings.json", "old");
  write_file(home / "victim", "untouched");
  const long dead = ended_pid();
  const long alive = ::getppid();
  // A killed writer's temporary carries the mark of its own name; `mark` names another.
  auto leftover = [&](std::string name, bool old, std::optional<std::string> mark = std::nullopt) {
    write_file(dir / name, "partial");
    const std::string value = mark.value_or(name);
    if (!mark || !mark->empty()) ::setxattr((dir / name).c_str(), fs::TEMPORARY_MARK, value.data(), value.size(), 0);
    if (old) make_old(dir / name);
    return name;
  };
  const std::string removed = leftover(fs::temporary_name("settings.json", dead, 1), true);
  const std::set<std::string> kept = {
      leftover(fs::temporary_name("settings.json", dead, 2), false),           // too recent to judge
      leftover(fs::temporary_name("settings.json", alive, 3), true),           // its writer runs
      leftover(fs::temporary_name("other.json", dead, 4), true),               // another file's
      leftover(".settings.json.vesk-" + std::to_string(dead) + ".tmp", true),  // not this program's pattern
      // Another program's version that an exchange left at a temporary's name: unmarked, or
      // marked with the name of the temporary its inode once was.
      leftover(fs::temporary_name("settings.json", dead, 6), true, ""),
      leftover(fs::temporary_name("settings.json", dead, 7), true, fs::temporary_name("settings.json", dead, 8)),
  };
  // Links at temporary-looking names are never followed nor removed.
  const std::string planted = fs::temporary_name("settings.json", dead, 5);
  stdfs::create_symlink(home / "victim", dir / planted);
  make_old(dir / planted);
  stdfs::create_symlink(home / "victim", dir / "settings.tmp");

  ASSERT_TRUE(fs::atomic_write(dir / "settings.json", "new"));
  EXPECT_EQ(read_file(dir / "settings.json"), "new");
  std::set<std::string> expected = kept;
  expected.insert({"settings.json", planted, "settings.tmp"});
  EXPECT_EQ(entry_names(dir), expected) << removed << " goes, the rest stays";
  EXPECT_EQ(read_file(home / "victim"), "untouched");
  EXPECT_TRUE(stdfs::is_symlink(dir / planted));
}

// Two processes replace settings.json and profiles.toml through the real writers, each many
// times, while this process reads both files: no read ever meets a torn file, and at the end
// each file holds one writer's last content.
TEST(AtomicWrite, TwoWritingProcessesNeverTearAFile) {
  TempHome home;
  constexpr int ROUNDS = 200;
  auto profile_of = [](int writer, int round) {
    return testing::make_profile("p" + std::to_string(writer), "写入者 " + std::to_string(writer),
                                 AuthChannel::AnthropicKey,
                                 "writer-" + std::to_string(writer) + "-" + std::to_string(round));
  };
  ASSERT_TRUE(write_claude_settings(profile_of(0, 0)));
  ASSERT_TRUE(save_config(Config{{profile_of(0, 0)}, std::string("p0")}));
  const auto settings = *claude_settings_path();
  const auto toml = *profiles_toml_path();

  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> writers;
  for (int w = 1; w <= 2; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char go;
      (void)!::read(gate[0], &go, 1);  // both start when the gate closes
      // Each replaces settings.json only over the version it read: a change that meets the other's
      // version at every round is refused in words, and made again, as a person clicks again.
      const auto refused = [](const Error& e) { return e.message().ends_with("，更改未保存"); };
      for (int round = 0; round < ROUNDS; ++round) {
        const Profile p = profile_of(w, round);
        for (int attempt = 0;; ++attempt) {
          auto written = write_claude_settings(p);
          if (written) break;
          if (!refused(written.error()) || attempt == 100) ::_exit(10);
        }
        if (!save_config(Config{{p}, p.id})) ::_exit(11);
      }
      ::_exit(0);
    }
    writers.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);

  auto credential_in_settings = [&]() -> std::optional<std::string> {
    const auto doc = nlohmann::json::parse(read_file(settings), nullptr, false);
    const auto key = nlohmann::json::json_pointer("/env/ANTHROPIC_API_KEY");
    if (doc.is_discarded() || !doc.contains(key) || !doc.at(key).is_string()) return std::nullopt;
    return doc.at(key).get<std::string>();
  };
  auto credential_in_toml = [&]() -> std::optional<std::string> {
    auto config = parse_profiles_toml(read_file(toml));
    if (!config || config->profiles.size() != 1) return std::nullopt;
    return config->profiles[0].credential;
  };
  int torn = 0, reads = 0;
  std::map<pid_t, int> status;
  while (status.size() < writers.size()) {
    ++reads;
    if (!credential_in_settings()) ++torn;
    if (!credential_in_toml()) ++torn;
    for (pid_t pid : writers) {
      int s = 0;
      if (!status.count(pid) && ::waitpid(pid, &s, WNOHANG) == pid) status[pid] = s;
    }
  }
  for (const auto& [pid, s] : status) {
    ASSERT_TRUE(WIFEXITED(s)) << pid;
    EXPECT_EQ(WEXITSTATUS(s), 0) << "a writer's own read or write failed";
  }
  EXPECT_EQ(torn, 0) << "torn files in " << reads << " reads";

  const std::set<std::string> last = {"writer-1-" + std::to_string(ROUNDS - 1),
                                      "writer-2-" + std::to_string(ROUNDS - 1)};
  EXPECT_TRUE(last.count(credential_in_settings().value_or(""))) << read_file(settings);
  EXPECT_TRUE(last.count(credential_in_toml().value_or(""))) << read_file(toml);
  EXPECT_EQ(entry_names(settings.parent_path()), std::set<std::string>{"settings.json"});
  EXPECT_EQ(entry_names(toml.parent_path()), std::set<std::string>{"profiles.toml"});
}

}  // namespace
}  // namespace vesk
