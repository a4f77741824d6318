// Other programs writing a file the program shares with them, for the tests of the shared files:
// a version landing at a step of the program's rename (a replacement, a rewrite in place, one that
// puts its times back, an append, a re-pointed link), a writer in place that pauses between its
// parts, and what the kernel tells the program of writers (leases refused, processes hidden).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/fs.h"
#include "core/open_writers.h"
#include "core/read_lease.h"
#include "support/temp_home.h"

namespace vesk::testing {

namespace stdfs = std::filesystem;

// The rename hook for the life of a test.
class RenameHook {
 public:
  explicit RenameHook(std::function<void(fs::RenameStep)> hook) { fs::set_rename_hook_for_testing(std::move(hook)); }
  ~RenameHook() { fs::set_rename_hook_for_testing(nullptr); }
  RenameHook(const RenameHook&) = delete;
  RenameHook& operator=(const RenameHook&) = delete;
};

// Leases refused with `err` for the life of a test (0: granted as the kernel grants them).
class RefusedLeases {
 public:
  explicit RefusedLeases(int err) { fs::refuse_leases_for_testing(err); }
  ~RefusedLeases() { fs::refuse_leases_for_testing(0); }
  RefusedLeases(const RefusedLeases&) = delete;
  RefusedLeases& operator=(const RefusedLeases&) = delete;
};

// What the kernel tells of processes, for the life of a test.
class ProcessView {
 public:
  explicit ProcessView(fs::ProcessView view) { fs::set_process_view_for_testing(view); }
  ~ProcessView() { fs::set_process_view_for_testing(fs::ProcessView::AsTheKernelShows); }
  ProcessView(const ProcessView&) = delete;
  ProcessView& operator=(const ProcessView&) = delete;
};

// How the kernel tells the program of a writer: its read lease, or where it gives none (the file
// of another user, a file system without leases), its list of every process's open files.
struct WriterBasis {
  const char* label;
  int lease_refusal;
};
inline constexpr WriterBasis WRITER_BASES[] = {
    {"under a read lease", 0},
    {"as a non-owner, by the processes' open files", EACCES},
    {"on a file system without leases, by the processes' open files", EINVAL},
};

// How another program puts its version of the file in place.
enum class Landing { Replace, InPlace, InPlaceTimeKept, Append, LinkSwap };

inline void write_in_place(const stdfs::path& file, const std::string& bytes, int flags = O_TRUNC) {
  const int fd = ::open(file.c_str(), O_WRONLY | flags);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// This process's lease on the inode is being broken: a writer waits in its open for the release.
inline bool lease_breaking(ino_t inode) {
  std::ifstream locks("/proc/locks");
  const std::string at = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("LEASE") != std::string::npos && line.find("BREAKING") != std::string::npos &&
        line.find(at) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Another program writing `file`, on a thread of its own: a writer's open waits for a lease
// the change holds, which a write on the change's own thread would wait for forever. The
// constructor returns once the body called `ready` (or ended), or once its open waits for this
// process's lease, which the change then finds broken.
class OutsideWrite {
 public:
  using Body = std::function<void(const std::function<void()>& ready)>;
  OutsideWrite(const stdfs::path& file, Body body) {
    struct stat st {};
    const ino_t inode = ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
    thread_ = std::thread([this, body = std::move(body)] {
      body([this] { ready_.store(true); });
      ready_.store(true);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready_.load() && !lease_breaking(inode) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(ready_.load() || lease_breaking(inode)) << "the writer neither wrote nor waited for the lease";
  }
  ~OutsideWrite() { finish(); }
  OutsideWrite(const OutsideWrite&) = delete;
  OutsideWrite& operator=(const OutsideWrite&) = delete;

  void finish() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> ready_{false};
  std::thread thread_;
};

// Puts `text` where the bytes of `path` (as the program names it) live, as the landing does it (Append: adds it at the
// end). InPlaceTimeKept needs a text of the file's size; it writes until the status-change time
// moved, which a file system with coarse times may take more than one write for. A landing that
// opens the file for writing does so on a thread of its own, which the result holds.
inline std::unique_ptr<OutsideWrite> land(const stdfs::path& path, Landing how, const std::string& text) {
  const stdfs::path file = stdfs::canonical(path);
  switch (how) {
    case Landing::Replace: {
      const stdfs::path temp = file.parent_path() / "outside.tmp";
      write_file(temp, text);
      stdfs::rename(temp, file);
      return nullptr;
    }
    case Landing::InPlace:
      return std::make_unique<OutsideWrite>(file, [file, text](const auto&) { write_in_place(file, text); });
    case Landing::Append:
      return std::make_unique<OutsideWrite>(file, [file, text](const auto&) { write_in_place(file, text, O_APPEND); });
    case Landing::InPlaceTimeKept:
      return std::make_unique<OutsideWrite>(file, [file, text](const auto&) {
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        ASSERT_EQ(static_cast<std::size_t>(before.st_size), text.size());
        struct stat after {};
        do {
          write_in_place(file, text);
          const timespec times[2] = {before.st_atim, before.st_mtim};
          ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
          ASSERT_EQ(::stat(file.c_str(), &after), 0);
        } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      });
    case Landing::LinkSwap: {
      const stdfs::path other = file.parent_path() / ("other-" + file.filename().string());
      write_file(other, text);
      const stdfs::path link = path;
      const stdfs::path new_link = link.parent_path() / (link.filename().string() + ".link.tmp");
      stdfs::create_symlink(other, new_link);
      stdfs::rename(new_link, link);
      return nullptr;
    }
  }
  return nullptr;
}

// Another program's version that lands once, at `at` of the next rename of a save.
class LandsOnce {
 public:
  LandsOnce(stdfs::path file, fs::RenameStep at, Landing how, std::string text)
      : hook_([this, file = std::move(file), at, how, text = std::move(text)](fs::RenameStep step) {
          if (landed_ || step != at) return;
          landed_ = true;
          writer_ = land(file, how, text);
        }) {}

  [[nodiscard]] bool landed() const { return landed_; }
  // Waits for a landing's own thread to end.
  void finish() {
    if (writer_) writer_->finish();
  }

 private:
  bool landed_ = false;
  std::unique_ptr<OutsideWrite> writer_;
  RenameHook hook_;
};

// Another program writing a file in place, as a shell redirect (`gen > profiles.toml`), a
// script or an append (`>>`) does: it opens the file, writes its first `first_bytes` at once, and
// the rest and its close follow `pause` later, or once let_go() is called when it is held.
class InPlaceWriter {
 public:
  struct Options {
    std::chrono::milliseconds pause{0};
    // Until let_go().
    bool held = false;
    bool append = false;
    // Another program reads the file when the writer opens it.
    bool reader_along = false;
  };

  InPlaceWriter(const stdfs::path& path, std::string whole, std::size_t first_bytes, Options options)
      : released_(let_go_.get_future().share()),
        write_(std::make_unique<OutsideWrite>(
            path, [path, whole = std::move(whole), first_bytes, options, released = released_](const auto& ready) {
              const stdfs::path file = stdfs::canonical(path);
              const int reader = options.reader_along ? ::open(file.c_str(), O_RDONLY) : -1;
              const int fd = ::open(file.c_str(), O_WRONLY | (options.append ? O_APPEND : O_TRUNC));
              if (reader >= 0) ::close(reader);
              ASSERT_GE(fd, 0);
              EXPECT_EQ(::write(fd, whole.data(), first_bytes), static_cast<ssize_t>(first_bytes));
              ready();
              // The writer's own stall (a passphrase prompt, a slow link).
              if (options.held) released.wait();
              else std::this_thread::sleep_for(options.pause);
              const std::string rest = whole.substr(first_bytes);
              EXPECT_EQ(::write(fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
              ::close(fd);
            })) {}
  ~InPlaceWriter() {
    let_go();
    finish();
  }
  InPlaceWriter(const InPlaceWriter&) = delete;
  InPlaceWriter& operator=(const InPlaceWriter&) = delete;

  void let_go() {
    if (!let) let_go_.set_value();
    let = true;
  }
  void finish() { write_->finish(); }

 private:
  bool let = false;
  std::promise<void> let_go_;
  std::shared_future<void> released_;
  std::unique_ptr<OutsideWrite> write_;
};

}  // namespace vesk::testing
