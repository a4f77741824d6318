/*
 * Tests the updater from end to end: version parsing and comparison, decoding of the version
 * manifest, SHA-256 digests, storing a downloaded image in a private directory under TMPDIR,
 * removing leftovers, locating and checking the running bundle, and the replacement shell script.
 * The script is run for real with fake tools. install_update runs against an injected InstallEnv.
 * Tests share one process, so each fixture declares an EnvGuard as its first member; it is built
 * first and destroyed last, which restores TMPDIR, PATH and FAKE_TOOLS_LOG after the temporary
 * home is gone. FakeTools scripts record every call to one log file, and the tests compare the
 * calls to it in order.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "core/updater.h"
#include "core/version.h"
#include "support/temp_home.h"
#include "support/write_faults.h"

namespace vesk {
namespace {

namespace stdfs = std::filesystem;
using testing::LogCapture;
using testing::TempHome;

// Sorted so that comparisons do not depend on directory order; directory_iterator throws if dir
// does not exist.
std::vector<stdfs::path> children(const stdfs::path& dir) {
  std::vector<stdfs::path> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Restores environment variables when the test ends, so that tests can share a process.
using testing::EnvGuard;

// ---------------------------------------------------------------------------------------------
// Versions

TEST(ParseVersion, Table) {
  using V = std::vector<std::uint32_t>;
  struct Case {
    std::string text;
    V numbers;
  };
  // Non-digit runs separate numbers and empty pieces are skipped, so "0..3.17" gives {0, 3, 17}
  // and "release-0.4" gives {0, 4}. Leading zeros vanish ("016" is 16). A number too large for
  // std::uint32_t is dropped: 4294967295 fits, 4294967296 does not.
  const Case cases[] = {
      {"0.3.16", {0, 3, 16}},
      {"0.3.016", {0, 3, 16}},
      {"0..3.17", {0, 3, 17}},
      {"release-0.4", {0, 4}},
      {"1.0.0-beta", {1, 0, 0}},
      {"v2", {2}},
      {"0.3.99999999999", {0, 3}},
      {"4294967295.4294967296", {4294967295u}},
      {"", {}},
      {"beta", {}},
      {"1\xEF\xBC\x92"
       "3",
       {1, 3}},  // a full-width digit separates
      {".1.", {1}},
  };
  // Streaming the text names the failing row, since a table failure would otherwise show only the
  // vectors.
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.numbers) << c.text;
}

TEST(IsNewerVersion, AgainstTheCurrentVersion) {
  // The table below is written against this exact version, so a version bump must update both.
  ASSERT_STREQ(CURRENT_VERSION, "0.3.16");
  struct Case {
    std::string remote;
    bool newer;
  };
  const Case cases[] = {
      {"0.3.16", false},          {"0.3.16.0", false},  {"0.3.16.1", true}, {"0.3.16-1", true},
      {"release-0.4", true},      {"1.0.0-beta", true}, {"0.3.016", false}, {"0..3.17", true},
      {"0.3.99999999999", false}, {"", false},          {"none", false},    {"0.3.15", false},
      {"0.2.99", false},          {"0.3", false},       {"0.10", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.remote, CURRENT_VERSION), c.newer) << c.remote;
}

TEST(UpdateManifestUrl, OnTheUpdateHost) {
  auto url = update_manifest_url();
  EXPECT_TRUE(url.starts_with("https://"));
  EXPECT_TRUE(url.ends_with("/vesk/version.json"));
}

// ---------------------------------------------------------------------------------------------
// Manifest decoding

const VersionInfo SAMPLE{"0.4.0", {"https://h/m.dmg", "ab"}, {"https://h/w.exe", "cd"}};

// Both object form (keys in any order) and positional array form are accepted, and each platform
// may itself be an object or a two-element [url, sha256] array. Every form must decode to the same
// SAMPLE.
TEST(DecodeVersionInfo, AcceptedForms) {
  const std::string cases[] = {
      R"({"version":"0.4.0","macos":{"url":"https://h/m.dmg","sha256":"ab"},"windows":{"url":"https://h/w.exe","sha256":"cd"}})",
      R"(["0.4.0",["https://h/m.dmg","ab"],{"sha256":"cd","url":"https://h/w.exe"}])",
      // Unknown keys of any value are skipped, also when they repeat.
      R"({"notes":{"a":[1,{"b":null}]},"version":"0.4.0","notes":2,"macos":{"url":"https://h/m.dmg","size":5,"sha256":"ab"},
          "windows":["https://h/w.exe","cd"],"x":true})",
      // White space around the document.
      " \n\t{\"windows\":[\"https://h/w.exe\",\"cd\"],\"macos\":[\"https://h/"
      "m.dmg\",\"ab\"],\"version\":\"0.4.0\"}\r\n ",
  };
  for (const auto& text : cases) {
    auto got = decode_version_info(text);
    // ASSERT stops the loop before *got would dereference a failed result.
    ASSERT_TRUE(got) << text << "\n" << got.error().message();
    EXPECT_EQ(*got, SAMPLE) << text;
  }
}

// Duplicates of a known field are refused, while repeated unknown keys are accepted above. Array
// forms need exactly 3 or 2 elements. Any bytes after the document, including a second document,
// are a parse error, as is an invalid UTF-8 byte inside a string.
TEST(DecodeVersionInfo, RefusedForms) {
  const std::string platform = R"({"url":"u","sha256":"s"})";
  struct Case {
    std::string text;
    std::string error;  // the start of the decoder's text
  };
  const Case cases[] = {
      {R"({"version":"1","macos":)" + platform + "}", "missing field `windows`"},
      {R"({"version":"1","macos":{"url":"u"},"windows":)" + platform + "}", "missing field `sha256`"},
      {R"({"version":"1","version":"2","macos":)" + platform + R"(,"windows":)" + platform + "}",
       "duplicate field `version`"},
      {R"({"version":"1","macos":{"url":"u","url":"v","sha256":"s"},"windows":)" + platform + "}",
       "duplicate field `url`"},
      {R"({"version":1,"macos":)" + platform + R"(,"windows":)" + platform + "}",
       "invalid type: integer `1`, expected a string"},
      {R"({"version":"1","macos":"u","windows":)" + platform + "}",
       "invalid type: string \"u\", expected struct PlatformInfo"},
      {R"({"version":"1","macos":{"url":null,"sha256":"s"},"windows":)" + platform + "}",
       "invalid type: null, expected a string"},
      {R"({"version":["1"],"macos":)" + platform + R"(,"windows":)" + platform + "}",
       "invalid type: sequence, expected a string"},
      {R"(["1",)" + platform + "]", "invalid length 2, expected struct VersionInfo with 3 elements"},
      {R"(["1",)" + platform + "," + platform + ",4]", "invalid length 4, expected struct VersionInfo with 3 elements"},
      {R"(["1",["u"],)" + platform + "]", "invalid length 1, expected struct PlatformInfo with 2 elements"},
      {R"(["1",["u","s",[]],)" + platform + "]", "invalid length 3, expected struct PlatformInfo with 2 elements"},
      {R"("0.4.0")", "invalid type: string \"0.4.0\", expected struct VersionInfo"},
      {"true", "invalid type: boolean `true`, expected struct VersionInfo"},
      {R"(["1",)" + platform + "," + platform + "] x", "parse error"},
      {R"(["1",)" + platform + "," + platform + "]{}", "parse error"},
      {R"({"version":"1",)", "parse error"},
      {"", "parse error"},
      {"{\"version\":\"\xFF\"}", "parse error"},
  };
  for (const auto& c : cases) {
    auto got = decode_version_info(c.text);
    ASSERT_FALSE(got) << c.text;
    // Only the start of the message is compared, so text the decoder appends after it does not
    // break the test.
    EXPECT_TRUE(got.error().message().starts_with(c.error)) << c.text << "\n" << got.error().message();
  }
}

// An unknown value nested 200000 levels deep must still be skipped and the rest of the manifest
// decoded.
TEST(DecodeVersionInfo, DeeplyNestedUnknownValueIsSkipped) {
  const std::size_t depth = 200000;
  std::string deep = std::string(depth, '[') + std::string(depth, ']');
  std::string text = R"({"junk":)" + deep +
                     R"(,"version":"0.4.0","macos":["https://h/m.dmg","ab"],"windows":["https://h/w.exe","cd"]})";
  auto got = decode_version_info(text);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, SAMPLE);
  // Openings with no closings must come back as a failure rather than a success.
  EXPECT_FALSE(decode_version_info(std::string(depth, '[')));
}

// ---------------------------------------------------------------------------------------------
// Digest and the image file

TEST(Sha256Hex, KnownDigests) {
  // Results are lowercase hex, 64 characters for 32 bytes; the cases cover the empty input, a
  // short one and a million-byte one.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Letters, digits, '.', '-' and '_' are kept; everything else becomes '_'. Replacing '/' stops the
// version from adding path components, and ".." alone stays harmless inside one file name. "版本1"
// gives "__1": one underscore per character, not per UTF-8 byte (that would be six).
TEST(SafeVersion, Table) {
  EXPECT_EQ(safe_version_for_file_name("0.4.0"), "0.4.0");
  EXPECT_EQ(safe_version_for_file_name("1.0-rc_2"), "1.0-rc_2");
  EXPECT_EQ(safe_version_for_file_name("../1.0/beta 2"), ".._1.0_beta_2");
  EXPECT_EQ(safe_version_for_file_name("版本1"), "__1");
}

// Points TMPDIR at a directory inside the temporary home, so every directory the store creates can
// be listed and is removed with the home.
class ImageStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store creates its own directory inside TMPDIR but not TMPDIR itself.
    stdfs::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  EnvGuard env_{{"TMPDIR"}};
  TempHome home_;
  // Initialized from home_, which must be declared before it.
  stdfs::path tmp_ = home_ / "tmp";
};

// The expected digest is uppercased, so the comparison must ignore case. The version "1.0/beta 2"
// checks that the file name is made safe.
TEST_F(ImageStoreTest, MatchingDigestInUpperCaseIsWritten) {
  const std::string body = "image bytes";
  VersionInfo info = SAMPLE;
  info.version = "1.0/beta 2";
  info.macos.sha256 = sha256_hex(body);
  // Applies ::toupper to each char of the hex digest; only a-f change.
  std::transform(info.macos.sha256.begin(), info.macos.sha256.end(), info.macos.sha256.begin(), ::toupper);

  LogCapture logs;
  auto path = store_update_image(info, body);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(path->filename(), "vesk_update_1.0_beta_2.dmg");
  EXPECT_EQ(path->parent_path().parent_path(), tmp_);
  // The per-download directory is private (0700) and the image owner-only (0600).
  EXPECT_EQ(testing::file_mode(path->parent_path()), 0700u);
  EXPECT_EQ(testing::file_mode(*path), 0600u);
  EXPECT_EQ(testing::read_file(*path), body);
  // The log keeps the expected digest as given (uppercase) beside the computed lowercase one. 11
  // is the length of "image bytes".
  EXPECT_EQ(logs.messages(),
            (std::vector<std::string>{
                "tarn::core::updater: SHA256 校验: expected=" + info.macos.sha256 + ", actual=" + sha256_hex(body),
                "tarn::core::updater: 更新下载完成: " + path->string() + ", 11 bytes"}));

  // A second download gets its own directory.
  auto again = store_update_image(info, body);
  ASSERT_TRUE(again);
  EXPECT_NE(again->parent_path(), path->parent_path());
}

// A trailing space makes the expected digest differ. Nothing may be created, not even the
// per-download directory, as the final check of tmp_ shows.
TEST_F(ImageStoreTest, MismatchWritesNothing) {
  VersionInfo info = SAMPLE;
  const std::string body = "image bytes";
  info.macos.sha256 = sha256_hex(body) + " ";
  LogCapture logs;
  auto path = store_update_image(info, body);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message(), "文件校验失败！\n预期: " + info.macos.sha256 + "\n实际: " + sha256_hex(body) +
                                        "\n\n文件可能已损坏或被篡改，请重试或手动下载。");
  EXPECT_TRUE(logs.contains(" ERROR tarn::core::updater: SHA256 校验失败！文件可能已损坏或被篡改"));
  EXPECT_TRUE(children(tmp_).empty());
}

// TMPDIR names a regular file, so no directory can be created inside it; the fixture's EnvGuard
// restores it afterwards.
TEST_F(ImageStoreTest, UnusableTemporaryDirectory) {
  testing::write_file(home_ / "file", "x");
  ::setenv("TMPDIR", (home_ / "file").c_str(), 1);
  VersionInfo info = SAMPLE;
  info.macos.sha256 = sha256_hex("b");
  auto path = store_update_image(info, "b");
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().message().starts_with("创建临时文件失败: ")) << path.error().message();
}

// 64 KiB against a 1024-byte file size limit makes the write fail partway. Both the partial file
// and its directory must then be removed.
TEST_F(ImageStoreTest, AWriteThatFailsLeavesNothingBehind) {
  const std::string body(64 * 1024, 'i');
  VersionInfo info = SAMPLE;
  info.macos.sha256 = sha256_hex(body);
  // Result is given a failure as its starting value, to be overwritten inside the block.
  Result<stdfs::path> path = fail("not run");
  {
    // The limit lasts only for this block, so it is lifted before the checks and before the
    // fixture cleans up.
    testing::FileSizeLimit disk_fills(1024);
    path = store_update_image(info, body);
  }
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().message().starts_with("写入临时文件失败: ")) << path.error().message();
  EXPECT_TRUE(children(tmp_).empty());
}

// Discarding removes the per-download directory only when it is one the store made; a file
// elsewhere loses only itself.
TEST_F(ImageStoreTest, DiscardingRemovesTheImageAndItsDirectoryOnly) {
  VersionInfo info = SAMPLE;
  info.macos.sha256 = sha256_hex("b");
  auto path = store_update_image(info, "b");
  ASSERT_TRUE(path);
  discard_update_image(*path);
  EXPECT_TRUE(children(tmp_).empty());

  // An image somewhere else: the file goes, the directory it lies in stays.
  const auto elsewhere = tmp_ / "kept" / "vesk_update_1.0.dmg";
  testing::write_file(elsewhere, "x");
  discard_update_image(elsewhere);
  EXPECT_EQ(children(tmp_), std::vector<stdfs::path>{tmp_ / "kept"});
  EXPECT_TRUE(children(tmp_ / "kept").empty());
}

// What a killed run leaves, and what merely looks like it, in the temporary directory.
TEST_F(ImageStoreTest, AStartRemovesOnlyLeftoverDownloadsOfItsOwnPattern) {
  // Directories get mode 0700 (owner_all) and each listed file the same placeholder content.
  auto make_dir = [&](const std::string& name, std::vector<std::string> files) {
    stdfs::create_directories(tmp_ / name);
    stdfs::permissions(tmp_ / name, stdfs::perms::owner_all);
    for (const auto& f : files) testing::write_file(tmp_ / name / f, "partial image");
  };
  // Only directories named with the prefix plus exactly six characters, holding nothing or only
  // regular files named like an image, are removed. Those are this one and the empty Zz0000.
  make_dir("vesk_update_Ab3dE9", {"vesk_update_0.4.0.dmg"});  // killed after writing
  make_dir("vesk_update_Zz0000", {});                         // killed before the image
  // vesk_update.sh does not match the image name pattern, so this directory is kept.
  make_dir("vesk_update_Sc1ipt", {"vesk_update.sh"});         // a replacement script's own
  make_dir("vesk_update_Mixed1", {"vesk_update_0.4.0.dmg", "notes.txt"});
  make_dir("vesk_update_Sub001", {});
  // An entry with the image's name that is a directory keeps its parent.
  stdfs::create_directory(tmp_ / "vesk_update_Sub001" / "vesk_update_0.4.0.dmg");
  // "toolong" has seven characters after the prefix.
  make_dir("vesk_update_toolong", {"vesk_update_0.4.0.dmg"});
  make_dir("other_update_Ab3dE9", {"vesk_update_0.4.0.dmg"});
  make_dir("linked", {"vesk_update_0.4.0.dmg"});
  // A symlink matching the pattern must not be followed into the directory it points at.
  stdfs::create_directory_symlink(tmp_ / "linked", tmp_ / "vesk_update_Link01");
  testing::write_file(tmp_ / "vesk_update_File01", "a file of the pattern");
  make_dir("vesk_update_Links1", {});
  // A symlink named like an image keeps its directory; nothing is removed through it.
  stdfs::create_symlink(tmp_ / "linked" / "vesk_update_0.4.0.dmg", tmp_ / "vesk_update_Links1" / "vesk_update_1.dmg");

  remove_leftover_update_downloads();

  // Only vesk_update_Ab3dE9 and vesk_update_Zz0000 are missing from this sorted list.
  EXPECT_EQ(children(tmp_),
            (std::vector<stdfs::path>{tmp_ / "linked", tmp_ / "other_update_Ab3dE9", tmp_ / "vesk_update_File01",
                                      tmp_ / "vesk_update_Link01", tmp_ / "vesk_update_Links1",
                                      tmp_ / "vesk_update_Mixed1", tmp_ / "vesk_update_Sc1ipt",
                                      tmp_ / "vesk_update_Sub001", tmp_ / "vesk_update_toolong"}));
  EXPECT_EQ(children(tmp_ / "linked"), std::vector<stdfs::path>{tmp_ / "linked" / "vesk_update_0.4.0.dmg"})
      << "nothing is removed through a link";
  EXPECT_EQ(children(tmp_ / "vesk_update_Mixed1"),
            (std::vector<stdfs::path>{tmp_ / "vesk_update_Mixed1" / "notes.txt",
                                      tmp_ / "vesk_update_Mixed1" / "vesk_update_0.4.0.dmg"}))
      << "a directory with anything else is kept whole";
}

// ---------------------------------------------------------------------------------------------
// Installer pieces

TEST(FindRunningBundle, WalksUpToTheFirstApp) {
  // The nearest ancestor, or the path itself, whose name ends in ".app" is returned, so nested
  // bundles give the inner one. Matching is case-sensitive (".APP" fails), and a name that is only
  // ".app" does not count.
  struct Case {
    std::string exe;
    std::optional<std::string> bundle;
  };
  const Case cases[] = {
      {"/Applications/vesk.app/Contents/MacOS/vesk", "/Applications/vesk.app"},
      {"/Users/u/a.app/b.app/Contents/MacOS/vesk", "/Users/u/a.app/b.app"},
      {"/Users/u/vesk.app", "/Users/u/vesk.app"},
      {"/opt/x.APP/vesk", std::nullopt},
      {"/opt/.app/vesk", std::nullopt},
      {"/usr/bin/vesk", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = find_running_bundle(c.exe);
    if (c.bundle) {
      ASSERT_TRUE(got) << c.exe;
      EXPECT_EQ(got->string(), *c.bundle);
    } else {
      EXPECT_FALSE(got) << c.exe;
    }
  }
}

// A path must be absolute, end in .app, lie under /Applications or /Users, and contain no ".."
// anywhere, even inside a name like "a..b". The "/Applications/../tmp" case starts with an allowed
// prefix and is refused only by the ".." rule.
TEST(CheckBundlePath, Table) {
  struct Case {
    std::string path;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"/Applications/vesk.app", ""},
      {"/Users/me/Apps/vesk.app", ""},
      {"Applications/vesk.app", "更新路径必须是绝对路径"},
      {"/Applications/vesk", "更新路径必须是 .app 目录"},
      {"/Volumes/vesk/vesk.app",
       "安全限制：不允许更新位于 /Volumes/vesk/vesk.app 的应用\n只允许更新 /Applications 或用户目录下的应用"},
      {"/home/me/vesk.app",
       "安全限制：不允许更新位于 /home/me/vesk.app 的应用\n只允许更新 /Applications 或用户目录下的应用"},
      {"/Applications/../tmp/vesk.app", "更新路径不允许包含 '..'"},
      {"/Users/me/a..b/vesk.app", "更新路径不允许包含 '..'"},
  };
  for (const auto& c : cases) {
    auto got = check_bundle_path(c.path);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.path;
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

// The text is wrapped in single quotes and each single quote becomes '\'' (close, escaped quote,
// reopen), so $, backquotes, double quotes and backslashes stay literal. Empty text still yields
// an argument ''.
TEST(ShellQuote, EveryCharacterStandsForItself) {
  EXPECT_EQ(shell_quote("/a b"), "'/a b'");
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote("\"$HOME\" `x` \\"), "'\"$HOME\" `x` \\'");
  EXPECT_EQ(shell_quote(""), "''");
}

// A single quote, double quotes and $HOME in one path exercise every quoting path of the script.
const stdfs::path AWKWARD_APP = "/Users/it's \"me\" $HOME/Apps/vesk.app";

// Script steps: make a stage with mktemp beside the bundle; copy the new bundle into it; move the
// old bundle into it; move the new one into place. If that last move fails, the old bundle is
// moved back. If that fails too, the script opens the old bundle from the stage and exits 1.
// finish always detaches the image, opens a bundle, removes the private directory and exits with
// the given status.
TEST(UpdateScript, ExactLines) {
  auto text = update_script_text(AWKWARD_APP, "/Volumes/vesk/vesk.app", "/Volumes/vesk", "/tmp/vesk_update_ab'c");
  // Expected quoting of AWKWARD_APP, reused for every occurrence in the script.
  const std::string app = R"('/Users/it'\''s "me" $HOME/Apps/vesk.app')";
  EXPECT_EQ(text,
            "#!/bin/bash\n"
            "sleep 1\n"
            "stage=''\n"
            "finish() { hdiutil detach '/Volumes/vesk' -quiet; open \"$1\"; rm -rf '/tmp/vesk_update_ab'\\''c'; "
            "exit \"$2\"; }\n"
            "fail() { if [ -n \"$stage\" ]; then rm -rf \"$stage\"; fi; finish " +
                app +
                " 1; }\n"
                "stage=$(mktemp -d '/Users/it'\\''s \"me\" $HOME/Apps/.vesk_update.XXXXXX') || fail\n"
                "cp -R '/Volumes/vesk/vesk.app' \"$stage/new.app\" || fail\n"
                "mv " +
                app +
                " \"$stage/old.app\" || fail\n"
                "if ! mv \"$stage/new.app\" " +
                app + "; then mv \"$stage/old.app\" " + app +
                " || finish \"$stage/old.app\" 1; fail; fi\n"
                "rm -rf \"$stage\"\n"
                "finish " +
                app + " 0\n");
}

// Fake tools first on PATH; each appends "name [arg][arg]..." to one log file.
class FakeTools {
 public:
  // The log path goes through the environment so that fake scripts started by any child process
  // find it.
  explicit FakeTools(const stdfs::path& root) : dir_(root / "bin"), log_(root / "tools.log") {
    stdfs::create_directories(dir_);
    ::setenv("FAKE_TOOLS_LOG", log_.c_str(), 1);
  }
  // The body runs after the call is logged; only shell built-ins are used.
  void add(const std::string& name, const std::string& body = "") {
    // Each fake prints its name, then each argument in brackets, then a newline to the log; after
    // that it runs body. An empty body makes the fake a no-op that exits 0.
    testing::write_file(dir_ / name, "#!/bin/bash\n{ printf '%s' '" + name +
                                         "'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; printf '\\n'; } "
                                         ">> \"$FAKE_TOOLS_LOG\"\n" +
                                         body + "\n");
    // owner_all makes the fake executable; without it PATH lookup would skip it.
    stdfs::permissions(dir_ / name, stdfs::perms::owner_all);
  }
  void remove(const std::string& name) { stdfs::remove(dir_ / name); }
  // Only the fakes, or the fakes before the system's tools.
  void path_only_fakes() const { ::setenv("PATH", dir_.c_str(), 1); }
  // Real tools from /usr/bin and /bin stay reachable behind the fakes.
  void path_fakes_first() const { ::setenv("PATH", (dir_.string() + ":/usr/bin:/bin").c_str(), 1); }
  // Each call is one newline-terminated line written by the fake, so splitting at newlines gives
  // one entry per call in call order.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::string all = testing::read_file(log_);
    std::size_t pos = 0;
    while (pos < all.size()) {
      auto nl = all.find('\n', pos);
      out.push_back(all.substr(pos, nl - pos));
      pos = nl + 1;
    }
    return out;
  }

 private:
  stdfs::path dir_;
  stdfs::path log_;
};

// Runs the generated script for real, with every path inside a temporary directory.
class ScriptRunTest : public ::testing::Test {
 protected:
  // sleep, hdiutil and open are faked, so the script neither waits, mounts nor launches anything.
  // mktemp, cp, mv and rm are the real tools. The resource named "it's $x" checks that the copy
  // takes names literally.
  void SetUp() override {
    fakes_.add("sleep");
    fakes_.add("hdiutil");
    fakes_.add("open");
    fakes_.path_fakes_first();
    testing::write_file(app_ / "Contents/MacOS/vesk", "old");
    testing::write_file(new_app_ / "Contents/MacOS/vesk", "new");
    testing::write_file(new_app_ / "Contents/Resources/it's $x", "data");
    write_script(app_);
  }
  // The private directory passed here is where the script itself lives, so a successful run must
  // remove it.
  void write_script(const stdfs::path& bundle) {
    testing::write_file(script_, update_script_text(bundle, new_app_, mount_, private_));
  }
  // A fake mv that refuses every move whose source ends in one of the names, and does the others.
  void refuse_moves_of(const std::string& names) {
    fakes_.add("mv", "case \"$1\" in " + names + ") exit 1;; esac; exec /bin/mv \"$@\"");
  }
  Result<ProcessOutput> run_script() { return run_process({"bash", script_.string()}); }
  // The calls of every fake but mv, and the number of mv calls.
  std::vector<std::string> calls_but_moves() const {
    std::vector<std::string> out;
    for (auto& c : fakes_.calls()) {
      if (!c.starts_with("mv ")) out.push_back(c);
    }
    return out;
  }
  // Argument order as the script passes it: detach, mount point, -quiet.
  std::string detach_call() const { return "hdiutil [detach] [" + mount_.string() + "] [-quiet]"; }

  EnvGuard env_{{"PATH", "FAKE_TOOLS_LOG"}};
  TempHome home_;
  FakeTools fakes_{home_.path()};
  // Quotes, double quotes and $HOME in the parent path test quoting in mktemp and mv.
  stdfs::path apps_ = home_ / "it's \"my\" $HOME apps";
  stdfs::path app_ = apps_ / "vesk.app";
  stdfs::path mount_ = home_ / "Volumes/vesk";
  stdfs::path new_app_ = mount_ / "vesk.app";
  stdfs::path private_ = home_ / "private 'dir'";
  stdfs::path script_ = private_ / "vesk_update.sh";
};

// The new bundle is copied, not moved, so the mounted image keeps it. children(apps_) holding only
// the bundle proves the stage was removed.
TEST_F(ScriptRunTest, ReplacesTheBundleAndReopensIt) {
  auto run = run_script();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 0) << run->stderr_bytes;
  EXPECT_EQ(testing::read_file(app_ / "Contents/MacOS/vesk"), "new");
  EXPECT_EQ(testing::read_file(app_ / "Contents/Resources/it's $x"), "data");
  EXPECT_EQ(children(apps_), std::vector<stdfs::path>{app_});  // no stage left
  EXPECT_EQ(testing::read_file(new_app_ / "Contents/MacOS/vesk"), "new");
  EXPECT_FALSE(stdfs::exists(private_)) << "the script's directory goes with it";
  EXPECT_EQ(fakes_.calls(), (std::vector<std::string>{"sleep [1]", detach_call(), "open [" + app_.string() + "]"}));
}

// With no source bundle, cp fails before anything was moved, so fail removes the stage and reopens
// the untouched old bundle with status 1.
TEST_F(ScriptRunTest, FailedCopyKeepsAndReopensTheOldBundle) {
  stdfs::remove_all(new_app_);
  auto run = run_script();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 1);
  EXPECT_EQ(testing::read_file(app_ / "Contents/MacOS/vesk"), "old");
  EXPECT_EQ(children(apps_), std::vector<stdfs::path>{app_});
  EXPECT_FALSE(stdfs::exists(private_));
  EXPECT_EQ(fakes_.calls(), (std::vector<std::string>{"sleep [1]", detach_call(), "open [" + app_.string() + "]"}));
}

// mktemp fails, so stage stays empty and fail skips rm -rf; only detach and open run.
TEST_F(ScriptRunTest, UnwritableParentKeepsAndReopensTheOldBundle) {
  // The stage cannot be made beside the bundle: a file stands where its parent should be.
  stdfs::path blocked = home_ / "blocked" / "vesk.app";
  testing::write_file(home_ / "blocked", "file");
  write_script(blocked);
  auto run = run_script();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 1);
  EXPECT_FALSE(stdfs::exists(private_));
  EXPECT_EQ(fakes_.calls(), (std::vector<std::string>{"sleep [1]", detach_call(), "open [" + blocked.string() + "]"}));
}

// The first move's source is the bundle (".../vesk.app"); cp is not affected. The old bundle never
// left, and the stage holding the copy is removed.
TEST_F(ScriptRunTest, AFailedFirstMoveKeepsTheOldBundleInPlace) {
  refuse_moves_of("*/vesk.app");
  auto run = run_script();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 1);
  EXPECT_EQ(testing::read_file(app_ / "Contents/MacOS/vesk"), "old");
  EXPECT_EQ(children(apps_), std::vector<stdfs::path>{app_}) << "the stage with the copy is gone";
  EXPECT_FALSE(stdfs::exists(private_));
  EXPECT_EQ(calls_but_moves(), (std::vector<std::string>{"sleep [1]", detach_call(), "open [" + app_.string() + "]"}));
}

// The second move fails, so the old bundle is moved back from the stage before fail removes the
// stage with the unused copy.
TEST_F(ScriptRunTest, AFailedSecondMovePutsTheOldBundleBack) {
  refuse_moves_of("*/new.app");
  auto run = run_script();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 1);
  EXPECT_EQ(testing::read_file(app_ / "Contents/MacOS/vesk"), "old");
  EXPECT_EQ(children(apps_), std::vector<stdfs::path>{app_});
  EXPECT_FALSE(stdfs::exists(private_));
  EXPECT_EQ(calls_but_moves(), (std::vector<std::string>{"sleep [1]", detach_call(), "open [" + app_.string() + "]"}));
}

// The first move succeeds, then both the install and the move back fail. finish is called with the
// stage copy, so the stage is not removed and the old bundle is opened from there.
TEST_F(ScriptRunTest, WhenNeitherMoveWorksTheOldBundleStaysInTheStageAndOpens) {
  refuse_moves_of("*/new.app|*/old.app");
  auto run = run_script();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 1);
  EXPECT_FALSE(stdfs::exists(app_));
  const auto left = children(apps_);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].filename().string().starts_with(".vesk_update.")) << left[0];
  EXPECT_EQ(testing::read_file(left[0] / "old.app/Contents/MacOS/vesk"), "old") << "never deleted";
  EXPECT_FALSE(stdfs::exists(private_));
  EXPECT_EQ(calls_but_moves(),
            (std::vector<std::string>{"sleep [1]", detach_call(), "open [" + (left[0] / "old.app").string() + "]"}));
}

// ---------------------------------------------------------------------------------------------
// install_update with fake tools

class InstallTest : public ::testing::Test {
 protected:
  // The fake hdiutil exits with FAKE_HDIUTIL_STATUS, or 0 when unset. The fake bash only logs, so
  // the script is written but never run. With only fakes on PATH, no real tool can be reached.
  void SetUp() override {
    fakes_.add("hdiutil", "exit ${FAKE_HDIUTIL_STATUS:-0}");
    fakes_.add("bash");
    fakes_.path_only_fakes();
    stdfs::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    stdfs::create_directories(mount_ / "vesk.app");
    stdfs::create_directories(mount_ / "other.app");
    env_.mount_point = mount_;
    // The executable lies inside AWKWARD_APP, so the bundle found by walking up is that awkward
    // path.
    env_.executable_path = [this]() -> Result<stdfs::path> { return exe_; };
    env_.spawn = [](const std::vector<std::string>& argv) -> Result<pid_t> {
      // Waits for the fake, so that its log line is there when the installer returns.
      auto pid = spawn_process(argv);
      if (pid) {
        int status = 0;
        ::waitpid(*pid, &status, 0);
      }
      return pid;
    };
    // Records the status instead of ending the test process; install_update then returns as if
    // exit had returned.
    env_.exit = [this](int status) { exits_.push_back(status); };
  }

  // Argument order of the attach call: -nobrowse and -quiet come before the image path.
  std::string attach_call() const { return "hdiutil [attach] [-nobrowse] [-quiet] [" + image_.string() + "]"; }
  std::string detach_call() const { return "hdiutil [detach] [" + mount_.string() + "] [-quiet]"; }
  // The one script directory made under TMPDIR, if any.
  std::vector<stdfs::path> scripts() const {
    std::vector<stdfs::path> out;
    for (const auto& d : children(tmp_)) out.push_back(d / "vesk_update.sh");
    return out;
  }

  // Declared first so the variables are restored after the home and its fakes are gone.
  EnvGuard env_guard_{{"PATH", "FAKE_TOOLS_LOG", "TMPDIR"}};
  TempHome home_;
  FakeTools fakes_{home_.path()};
  stdfs::path tmp_ = home_ / "tmp";
  stdfs::path mount_ = home_ / "Volumes/vesk";
  stdfs::path image_ = home_ / "dl dir/vesk_update_0.4.0.dmg";
  stdfs::path exe_ = AWKWARD_APP / "Contents/MacOS/vesk";
  std::vector<int> exits_;
  InstallEnv env_;
};

// A successful install attaches, writes the script into a fresh 0700 directory under TMPDIR
// (script mode 0700), starts bash on it and calls exit(0). The image is never detached here,
// because the script's finish does that.
TEST_F(InstallTest, WritesTheScriptStartsBashAndExits) {
  auto done = install_update(image_, env_);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(exits_, std::vector<int>{0});
  auto script = scripts();
  ASSERT_EQ(script.size(), 1u);
  EXPECT_EQ(testing::file_mode(script[0].parent_path()), 0700u);
  EXPECT_EQ(testing::file_mode(script[0]), 0700u);
  EXPECT_EQ(testing::read_file(script[0]),
            update_script_text(AWKWARD_APP, mount_ / "vesk.app", mount_, script[0].parent_path()));
  EXPECT_EQ(fakes_.calls(), (std::vector<std::string>{attach_call(), "bash [" + script[0].string() + "]"}));
}

// Without vesk.app, another bundle is taken. ".app" alone and notes.txt do not qualify, so
// Other.app is used.
TEST_F(InstallTest, TakesTheFirstOtherBundleWithoutVeskApp) {
  stdfs::remove_all(mount_);
  stdfs::create_directories(mount_ / "Other.app");
  stdfs::create_directories(mount_ / ".app");
  testing::write_file(mount_ / "notes.txt", "x");
  ASSERT_TRUE(install_update(image_, env_));
  auto script = scripts();
  ASSERT_EQ(script.size(), 1u);
  EXPECT_EQ(testing::read_file(script[0]),
            update_script_text(AWKWARD_APP, mount_ / "Other.app", mount_, script[0].parent_path()));
}

// "vesk.APP" does not end in ".app", so nothing qualifies. Having attached, the installer must
// detach and must not exit.
TEST_F(InstallTest, NoBundleInTheImageDetaches) {
  stdfs::remove_all(mount_);
  stdfs::create_directories(mount_ / "vesk.APP");
  auto done = install_update(image_, env_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "DMG 中未找到 .app 文件");
  EXPECT_EQ(fakes_.calls(), (std::vector<std::string>{attach_call(), detach_call()}));
  EXPECT_TRUE(exits_.empty());
}

// A missing mount point makes listing fail after the attach, which still has to be undone.
TEST_F(InstallTest, UnreadableMountPointDetaches) {
  stdfs::remove_all(mount_);
  auto done = install_update(image_, env_);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().message().starts_with("读取挂载点失败: ")) << done.error().message();
  EXPECT_EQ(fakes_.calls(), (std::vector<std::string>{attach_call(), detach_call()}));
}

// When the attach fails there is nothing to detach, so the log holds only the attach call. The
// stray byte in the tool's standard error reaches the message replaced, as the expected text
// shows.
TEST_F(InstallTest, FailedAttachReportsItsStandardError) {
  fakes_.add("hdiutil", "printf 'hdiutil: attach failed - \\xff image\\n' >&2; exit 1");
  auto done = install_update(image_, env_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "挂载 DMG 失败: hdiutil: attach failed - \xEF\xBF\xBD image\n");
  EXPECT_EQ(fakes_.calls(), std::vector<std::string>{attach_call()});
  EXPECT_TRUE(exits_.empty());
}

TEST_F(InstallTest, WithoutHdiutilTheRealInstallerFails) {
  // As on Linux: no hdiutil anywhere on PATH. The system environment is used as it is.
  fakes_.remove("hdiutil");
  auto done = install_update(image_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "挂载 DMG 失败: No such file or directory");
}

// Each failure in finding or checking the running bundle happens after the attach, so each must
// detach, write no script and not exit. The log is deleted each round so the calls are compared
// per case.
TEST_F(InstallTest, RunningBundleFailuresDetach) {
  struct Case {
    std::optional<stdfs::path> exe;  // none: the lookup fails
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, "获取当前程序路径失败: boom"},
      {stdfs::path("/usr/bin/vesk"), "无法确定当前 .app 路径"},
      {stdfs::path("relative/vesk.app/Contents/MacOS/vesk"), "更新路径必须是绝对路径"},
      {stdfs::path("/Volumes/vesk/vesk.app/Contents/MacOS/vesk"),
       "安全限制：不允许更新位于 /Volumes/vesk/vesk.app 的应用\n只允许更新 /Applications 或用户目录下的应用"},
      {stdfs::path("/Users/me/../x/vesk.app/Contents/MacOS/vesk"), "更新路径不允许包含 '..'"},
  };
  for (const auto& c : cases) {
    stdfs::remove(home_ / "tools.log");
    // The lambda captures c by reference; it is used only during this iteration's install_update.
    env_.executable_path = [&]() -> Result<stdfs::path> {
      if (!c.exe) return fail("boom");
      return *c.exe;
    };
    auto done = install_update(image_, env_);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), c.error);
    EXPECT_EQ(fakes_.calls(), (std::vector<std::string>{attach_call(), detach_call()})) << c.error;
  }
  EXPECT_TRUE(children(tmp_).empty());
  EXPECT_TRUE(exits_.empty());
}

// TMPDIR is a regular file, so the script directory cannot be created.
TEST_F(InstallTest, ScriptThatCannotBeWrittenDetaches) {
  testing::write_file(home_ / "file", "x");
  ::setenv("TMPDIR", (home_ / "file").c_str(), 1);
  auto done = install_update(image_, env_);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().message().starts_with("创建更新脚本失败: ")) << done.error().message();
  EXPECT_EQ(fakes_.calls(), (std::vector<std::string>{attach_call(), detach_call()}));
}

// Spawning fails because bash is not found on PATH; the already written script directory must be
// removed as well as the image detached.
TEST_F(InstallTest, BashThatCannotStartDetachesAndRemovesTheScript) {
  fakes_.remove("bash");
  auto done = install_update(image_, env_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "启动更新脚本失败: No such file or directory");
  EXPECT_EQ(fakes_.calls(), (std::vector<std::string>{attach_call(), detach_call()}));
  EXPECT_TRUE(children(tmp_).empty());
  EXPECT_TRUE(exits_.empty());
}

// The listing is injected: a nullopt entry stands for a name that could not be read and is
// skipped. notes.txt is not a bundle, so Later.app is chosen even though other.app exists on disk.
TEST_F(InstallTest, TheWalkSkipsAnEntryItCannotRead) {
  stdfs::remove_all(mount_ / "vesk.app");
  env_.list_directory = [](const stdfs::path&) -> Result<std::vector<std::optional<std::string>>> {
    return std::vector<std::optional<std::string>>{"notes.txt", std::nullopt, "Later.app"};
  };
  ASSERT_TRUE(install_update(image_, env_));
  auto script = scripts();
  ASSERT_EQ(script.size(), 1u);
  EXPECT_EQ(testing::read_file(script[0]),
            update_script_text(AWKWARD_APP, mount_ / "Later.app", mount_, script[0].parent_path()));
}

// Hidden names are returned but "." and ".." are not. The order is the directory's own, so it is
// sorted before comparing. A missing directory yields the system's error text.
TEST(ListDirectoryEntries, NamesWithoutDotsInDirectoryOrder) {
  TempHome home;
  stdfs::create_directories(home / "d/a.app");
  testing::write_file(home / "d/.hidden", "");
  auto listed = list_directory_entries(home / "d");
  ASSERT_TRUE(listed);
  std::vector<std::optional<std::string>> names = *listed;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::optional<std::string>>{".hidden", "a.app"}));
  auto missing = list_directory_entries(home / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory");
}

}  // namespace
}  // namespace vesk
