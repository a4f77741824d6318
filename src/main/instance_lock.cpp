#include "main/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>

#include "core/fs.h"
#include "core/log.h"
#include "core/log_file.h"

namespace vesk {

Result<InstanceLock> take_instance_lock(const std::filesystem::path& lock_file) {
  // No link is followed: the lock is this directory's own file, and a link there (a dangling one
  // above all) would make the open create or lock whatever it points to.
  VESK_TRY(const int fd, with_context(fs::open_regular_file(lock_file, O_RDONLY | O_CREAT | O_NOFOLLOW, 0600),
                                      "打开锁文件失败: " + fs::display(lock_file)));
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return InstanceLock::Taken;  // fd is deliberately kept: closing it would unlock
  const int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK) return InstanceLock::HeldByAnother;
  return fail(Error(fs::errno_text(err)).context("锁定锁文件失败: " + fs::display(lock_file)));
}

StartLock take_start_lock() {
  auto lock = take_instance_lock(log_dir() / INSTANCE_LOCK_FILE);
  if (!lock) {
    log::warn(log::target::app, "无法获取单实例锁，继续启动: {}", lock.error().message());
    return StartLock::Unavailable;
  }
  if (*lock == InstanceLock::Taken) return StartLock::Held;
  log::info(log::target::app, "vesk 已在运行，本次启动退出");
  return StartLock::HeldByAnother;
}

}  // namespace vesk
